"""Writes the model-file fixtures of the library's reader and loader tests.

Usage: /usr/bin/python3 tools/tsxfixtures/make_fixtures.py
Output: tests/tessel/native/graph/data/tsx/*.tsx and errors.tsv (one line per
damaged file: file name, a tab, the reader's expected message).

Well-formed files come from the project's one writer (tools/train/tsx.py).
Damaged files are well-formed bytes with one field changed, composed from
the writer's own field encoders, so that every message of the reader's
error table has a file that provokes it.  Run once; the output is
committed and the tests never need Python.
"""

import os
import struct
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "train"))
import tsx  # noqa: E402

OUT = os.path.join(HERE, "..", "..", "tests", "tessel", "native", "graph", "data", "tsx")


def i32(*values):
    return b"".join(struct.pack("<i", v) for v in values)


def f32(*values):
    return b"".join(struct.pack("<f", v) for v in values)


def record(type_, inputs=(), props=b"", flags=0):
    """One layer record with raw property bytes (id, tag, payload ...)."""
    out = [i32(type_, 0, len(inputs))]
    for i in inputs:
        out.append(i32(i))
        if flags & 1:
            out.append(i32(-7))
    return b"".join(out) + props + i32(0)


def prop(pid, value):
    return tsx._property(pid, value)


def v1(*records, outputs=0):
    return b"tsx1" + i32(len(records)) + b"".join(records) + i32(outputs)


def input_record(shape=(8, 8, 3)):
    return record(tsx.INPUT, props=prop(tsx.P_SHAPE, list(shape)))


def one_property(raw):
    """A file whose second record is an Add carrying the raw property bytes."""
    return v1(input_record(), record(tsx.ADD, [0, 0], raw), outputs=1)


RNG = np.random.default_rng(15)


def weights(*dims):
    return RNG.standard_normal(dims).astype(np.float32)


# ------------------------------------------------------------ damaged files

def errors():
    small = tsx.write_bytes(tsx.Model([tsx.Layer(tsx.INPUT, shape=[8, 8, 3]),
                                       tsx.Layer(tsx.CONV2D, [0], strides=[1], weights=weights(3, 3, 3, 2))],
                                      outputs=[1]))
    cases = [
        ("three_bytes", b"tsx", "missing data"),
        ("upper_magic", b"TSX1" + i32(0, 0), "mad magic"),
        ("version_3", b"tsx3" + i32(0, 0), "mad magic"),
        ("info_too_long", b"tsx2" + i32(0, 100) + b"{}", "info too long"),
        ("info_negative", b"tsxi" + i32(-1) + b"{}", "invalid info length"),
        ("no_record_count", b"tsxi" + i32(2) + b"{}", "eof"),
        ("ends_in_record", small[:-6], "eof"),
        ("ends_before_outputs", small[:-4], "eof"),
        ("tuple_too_long", one_property(i32(tsx.P_STRIDES, tsx.T_TUPLE, 1000, tsx.T_INT, 1)), "tuple too long"),
        ("tuple_negative", one_property(i32(tsx.P_STRIDES, tsx.T_TUPLE, -1)), "invalid tuple length"),
        ("tuple_string_element", one_property(i32(tsx.P_STRIDES, tsx.T_TUPLE, 1, tsx.T_STRING, 1) + i32(0, 0)),
         "expected int type"),
        ("axis_as_float", one_property(i32(tsx.P_AXIS, tsx.T_FLOAT) + f32(1.0)), "expected int type"),
        ("strides_as_enum", one_property(i32(tsx.P_STRIDES, tsx.T_ENUM, 1)), "expected tuple type"),
        ("crop_as_int", one_property(i32(tsx.P_CROP, tsx.T_INT, 1)), "expected tuple type"),
        ("crop_four_entries", one_property(i32(tsx.P_CROP, tsx.T_TUPLE, 4) + i32(tsx.T_INT, 1) * 4),
         "shape list too long"),
        ("crop_no_entries", one_property(i32(tsx.P_CROP, tsx.T_TUPLE, 0)), "shape list too long"),
        ("crop_entry_enum", one_property(i32(tsx.P_CROP, tsx.T_TUPLE, 1, tsx.T_ENUM, 1)), "expected tuple type"),
        ("name_as_int", one_property(i32(tsx.P_NAME, tsx.T_INT, 1)), "expected string type"),
        ("name_negative", one_property(i32(tsx.P_NAME, tsx.T_STRING, -1)), "invalid string length"),
        ("name_too_long", one_property(i32(tsx.P_NAME, tsx.T_STRING, 1000) + b"abc"), "string too long"),
        ("weights_tag_int", one_property(i32(tsx.P_WEIGHTS, tsx.T_INT, 1)),
         "expected tensor4DF32 or typeTensor2DF32 type"),
        ("weights_zero_dim", one_property(i32(tsx.P_WEIGHTS, tsx.T_TENSOR4, 3, 0, 3, 64)), "bad tensor shape"),
        ("weights_negative_dims", one_property(i32(tsx.P_WEIGHTS, tsx.T_TENSOR2, -2, -2) + f32(1, 2, 3, 4)),
         "bad tensor shape"),
        ("weights_overflow", one_property(i32(tsx.P_WEIGHTS, tsx.T_TENSOR4, 65536, 65536, 65536, 65536)),
         "bad tensor shape"),
        ("weights_short", one_property(i32(tsx.P_WEIGHTS, tsx.T_TENSOR1, 5) + f32(1, 2)), "bad tensor shape"),
        ("bias_tag_4", one_property(i32(tsx.P_BIAS, tsx.T_TENSOR4, 1) + f32(1)), "expected tensor1DF32 type"),
        ("bias_zero", one_property(i32(tsx.P_BIAS, tsx.T_TENSOR1, 0)), "bad tensor size"),
        ("bias_short", one_property(i32(tsx.P_BIAS, tsx.T_TENSOR1, 1000) + f32(1)), "bad tensor size"),
        ("activation_as_int", one_property(i32(tsx.P_ACTIVATION, tsx.T_INT, 1)), "expected enum type"),
        ("padding_2", one_property(i32(tsx.P_PADDING, tsx.T_ENUM, 2)),
         "enum out of range:tessel::is::Type<enum tessel::ModelPadding>::name"),
        ("activation_8", one_property(i32(tsx.P_ACTIVATION, tsx.T_ENUM, 8)),
         "enum out of range:tessel::is::Type<enum tessel::Activation>::name"),
        ("activation_negative", one_property(i32(tsx.P_ACTIVATION, tsx.T_ENUM, -1)),
         "enum out of range:tessel::is::Type<enum tessel::Activation>::name"),
        ("resize_3", one_property(i32(tsx.P_RESIZE, tsx.T_ENUM, 3)),
         "enum out of range:tessel::is::Type<enum tessel::ResizeMode>::name"),
        ("normalization_2", one_property(i32(tsx.P_NORMALIZATION, tsx.T_ENUM, 2)),
         "enum out of range:tessel::is::Type<enum tessel::ModelNormalization>::name"),
        ("aspect_2", one_property(i32(tsx.P_ASPECT, tsx.T_ENUM, 2)),
         "enum out of range:tessel::is::Type<enum tessel::ModelAspect>::name"),
        ("float_param_string", one_property(i32(tsx.P_FLOAT_PARAM, tsx.T_STRING, 0)), "expected float type"),
        ("property_18", one_property(i32(18, tsx.T_INT, 0)), "unknown property"),
        ("property_23", one_property(i32(23, tsx.T_INT, 0)), "unknown property"),
        ("property_negative", one_property(i32(-1, tsx.T_INT, 0)), "unknown property"),
        ("layer_type_25", v1(input_record(), record(25, [0])), "unknown layer type"),
        ("layer_type_negative", v1(input_record(), record(-1, [0])), "unknown layer type"),
        ("layer_type_11", v1(input_record(), record(11, [0]), outputs=1), "unknown layer"),
        ("layer_type_17", v1(input_record(), record(17, [0]), outputs=1), "unknown layer"),
        ("data_negative", b"tsxi" + i32(11) + b'{"maps": 1}' + i32(0, 1, -1) + v1()[4:], "invalid data length"),
        ("data_too_long", b"tsxi" + i32(11) + b'{"maps": 1}' + i32(0, 1, 1000) + b"xyz", "data too long"),
        ("data_count_too_large", b"tsxi" + i32(11) + b'{"maps": 1}' + i32(0, 1 << 30), "eof"),
        ("conv_unnamed_no_weights", v1(input_record(), record(tsx.CONV2D, [0], prop(tsx.P_STRIDES, [1])), outputs=1),
         "Missing weights for convolutional layer "),
        ("conv_named_no_weights", v1(input_record(), record(tsx.CONV2D, [0], prop(tsx.P_NAME, "c1")), outputs=1),
         "Missing weights for convolutional layer c1"),
        ("conv_no_strides", v1(input_record(), record(tsx.CONV2D, [0], prop(tsx.P_WEIGHTS, weights(3, 3, 3, 2))),
                               outputs=1), "Conv2D - missing strides"),
        ("maxpool_no_pool", v1(input_record(), record(tsx.MAXPOOL2D, [0], prop(tsx.P_STRIDES, [2, 2])), outputs=1),
         "MaxPool2D - missing pool size"),
        ("maxpool_one_pool", v1(input_record(), record(tsx.MAXPOOL2D, [0], prop(tsx.P_POOL, [3]) +
                                                       prop(tsx.P_STRIDES, [2, 2])), outputs=1),
         "MaxPool2D - missing pool size"),
        ("maxpool_no_strides", v1(input_record(), record(tsx.MAXPOOL2D, [0], prop(tsx.P_POOL, [3, 3])), outputs=1),
         "MaxPool2D - missing strides"),
        ("maxpool_zero_stride", v1(input_record(), record(tsx.MAXPOOL2D, [0], prop(tsx.P_POOL, [3, 3]) +
                                                          prop(tsx.P_STRIDES, [0, 2])), outputs=1),
         "MaxPool2D - missing strides"),
        ("crop_one_entry", v1(input_record(), record(tsx.CROPPING2D, [0], prop(tsx.P_CROP, [[1, 1]])), outputs=1),
         "Cropping2D - missing crop"),
        ("crop_short_entry", v1(input_record(), record(tsx.CROPPING2D, [0], prop(tsx.P_CROP, [[1, 1], [1]])),
                                outputs=1), "Cropping2D - missing crop"),
        ("upsampling_zero", v1(input_record(), record(tsx.UPSAMPLING2D, [0], prop(tsx.P_SIZE, [0, 2])), outputs=1),
         "UpSampling2D - bad size"),
        ("reshape_negative", v1(input_record(), record(tsx.RESHAPE, [0], prop(tsx.P_SHAPE, [-1, 3])), outputs=1),
         "Reshape - bad shape"),
        ("input_negative", v1(input_record((8, -8, 3))), "InputLayer - bad shape"),
        ("activation_3", v1(input_record(), record(tsx.ACTIVATION, [0], prop(tsx.P_ACTIVATION, 3)), outputs=1),
         "Unknown activation"),
        ("no_input_layer", v1(record(tsx.ADD, [0, 0])), "no input layer"),
        ("output_out_of_range", v1(input_record(), outputs=5), "setOutputLayers - invalid output index 5"),
        ("proposal_three_scales", v1(input_record(), record(tsx.PROPOSAL, [0, 0, 0], prop(tsx.P_WEIGHTS, np.array(
            [1, 2, 3], np.float32))), outputs=1), "Proposal - missing delta scales"),
        ("outputs_most_negative", v1(input_record(), outputs=-(1 << 31)), "eof"),
    ]
    return cases


# ------------------------------------------------------------ well-formed files

def good():
    L = tsx.Layer
    files = {}
    # Property accumulation: strides 2 then (3, 3); (3, 3) then 2; crop
    # entries accumulate and restart with a nested tuple.
    files["accumulate"] = v1(
        input_record(),
        record(tsx.ADD, [0, 0], i32(tsx.P_STRIDES, tsx.T_INT, 2) + prop(tsx.P_STRIDES, [3, 3])),
        record(tsx.ADD, [0, 0], prop(tsx.P_STRIDES, [3, 3]) + i32(tsx.P_STRIDES, tsx.T_INT, 2)),
        record(tsx.ADD, [0, 0], i32(tsx.P_CROP, tsx.T_TUPLE, 2, tsx.T_INT, 4, tsx.T_INT, 5) +
               i32(tsx.P_CROP, tsx.T_TUPLE, 3, tsx.T_INT, 6) + i32(tsx.T_TUPLE, 2, tsx.T_NONE, tsx.T_INT, 7) +
               i32(tsx.T_INT, 8)),
        record(tsx.ADD, [0, 0], i32(tsx.P_FLOAT_PARAM, tsx.T_INT, 3) + i32(tsx.P_PADDING, tsx.T_ENUM, 1) +
               i32(tsx.P_EXPLICIT_PAD, tsx.T_INT, 5) + i32(tsx.P_BIAS, tsx.T_TENSOR2, 3) + f32(1, 2, 3) +
               i32(tsx.P_NAME, tsx.T_STRING, 3) + b"abc" + i32(tsx.P_SKIPPED, tsx.T_INT, 9)),
        outputs=-2) + i32(1, 2) + b"trailing bytes are ignored"
    # Flags: bit 0 skips an int32 after each input index; bit 1 means nothing.
    for flags in (1, 2):
        files["flags_%d" % flags] = (b"tsx2" + i32(flags, 0) + i32(2) + input_record() +
                                     record(tsx.ADD, [0, 0], flags=flags) + i32(1))
    # Information texts: which ones make the reader expect data blocks.
    blocks = i32(0, 3, 2, 0, 3) + b"ab" + b"cde"
    body = v1(input_record(), record(tsx.ADD, [0, 0]), outputs=1)[4:]
    files["info_maps_false"] = b"tsxi" + i32(len(b'{"maps": false}')) + b'{"maps": false}' + blocks + body
    # The format's JSON parser also reads closing commas and raw control
    # characters in strings: this text has "maps" too.
    lenient = b'{"maps": [1, 2,], "note": "a\tb",}'
    files["info_maps_lenient"] = b"tsxi" + i32(len(lenient)) + lenient + blocks + body
    for name, text in (("info_maps_upper", b'{"Maps": 1}'), ("info_array", b"[1]"), ("info_broken", b'{"maps": ')):
        files[name] = b"tsxi" + i32(len(text)) + text + body
    # Loader naming and shapes.
    files["names"] = tsx.write_bytes(tsx.Model([
        L(tsx.INPUT, shape=[510, 1024, 3]),
        L(tsx.MAXPOOL2D, [0], pool=[3, 3], strides=[2, 2]),
        L(tsx.MAXPOOL2D, [1], pool=[2, 2], strides=[2, 2]),
        L(tsx.CONV2D, [2], strides=[2], weights=weights(3, 3, 3, 4)),
        L(tsx.CONV2D, [3], strides=[1, 2], name="named", weights=weights(1, 3, 4, 2), bias=weights(2)),
        L(tsx.CONV2D, [4], strides=[1], weights=weights(3, 3, 2, 2)),
        L(tsx.GLOBALPOOL, [5]),
        L(tsx.CONCAT, [5, 5], axis=3),
        L(tsx.CONCAT, [5, 5]),
        L(tsx.UPSAMPLING2D, [5], size=[2, 3]),
        L(tsx.ACTIVATION, [9], activation=tsx.ACT_RELU),
    ], outputs=[6, 7, 8, 10]))
    files["input_aspect"] = tsx.write_bytes(tsx.Model([
        L(tsx.INPUT, shape=[384, 0, 3], normalization=1, weights=np.array([1, 2, 3], np.float32)),
        L(tsx.MAXPOOL2D, [0], pool=[2, 2], strides=[2, 2])], outputs=[1]))
    files["two_inputs"] = tsx.write_bytes(tsx.Model([
        L(tsx.INPUT, shape=[8, 8]),
        L(tsx.INPUT, shape=[16, 16, 3]),
        L(tsx.MAXPOOL2D, [1], pool=[2, 2], strides=[2, 2])], outputs=[2]))
    files["activation_two_inputs"] = tsx.write_bytes(tsx.Model([
        L(tsx.INPUT, shape=[8, 8, 3]),
        L(tsx.ACTIVATION, [0, 0], activation=tsx.ACT_RELU)], outputs=[1]))
    # Element-wise records of one input (a run form the layer does not
    # have) and of three (folded pair by pair).
    for count in (1, 3):
        for type_, name in ((tsx.ADD, "add"), (tsx.MULTIPLY, "multiply")):
            files["%s_%d_inputs" % (name, count)] = tsx.write_bytes(tsx.Model([
                L(tsx.INPUT, shape=[8, 8, 3]),
                L(type_, [0] * count)], outputs=[1]))
    files["deconv_depthwise"] = tsx.write_bytes(tsx.Model([
        L(tsx.INPUT, shape=[8, 8, 3]),
        L(tsx.DECONV2D, [0], strides=[2, 2], weights=weights(4, 4, 5, 3), bias=weights(5)),
        L(tsx.CONVDW, [0], strides=[1, 1], weights=weights(3, 3, 3, 1)),
        L(tsx.CONCAT, [1, 1]),
    ], outputs=[1, 2, 3]))
    # Records of the less common layers, each run end to end by the loader
    # tests against the layer built directly.
    files["dense"] = tsx.write_bytes(tsx.Model([
        L(tsx.INPUT, shape=[4, 4, 3]),
        L(tsx.RESHAPE, [0], shape=[16, 3]),
        L(tsx.DENSE, [1], weights=weights(5, 3), bias=weights(5), activation=tsx.ACT_RELU),
    ], outputs=[2]))
    files["proposal"] = tsx.write_bytes(tsx.Model([
        L(tsx.INPUT, shape=[4, 4, 2]),
        L(tsx.RESHAPE, [0], shape=[16, 2]),
        L(tsx.CONST, [], weights=(0.2 * weights(16, 4)).astype(np.float32)),
        L(tsx.CONST, [], weights=np.array([[8 * (i % 4), 8 * (i // 4), 8 * (i % 4) + 12, 8 * (i // 4) + 12]
                                           for i in range(16)], np.float32)),
        L(tsx.PROPOSAL, [1, 2, 3], int_param=5, float_param=0.5,
          weights=np.array([10, 5, 2, 1], np.float32)),
    ], outputs=[4]))
    files["yolo_reorder"] = tsx.write_bytes(tsx.Model([
        L(tsx.INPUT, shape=[4, 8, 3]),
        L(tsx.YOLOREORDER, [0]),
    ], outputs=[1]))
    files["yolo_output"] = tsx.write_bytes(tsx.Model([
        L(tsx.INPUT, shape=[4, 4, 14]),
        L(tsx.YOLOOUTPUT, [0], strides=[8], size=[4, 4], filters=[2],
          weights=np.array([[10, 14], [23, 27]], np.float32)),
    ], outputs=[1]))
    # Activation folding and concatenation linking: each graph and, as
    # "<name>_parts", the same records answering the producers' outputs
    # (which stops every fold and link), so a test can rebuild the result.
    conv_a, conv_b, conv_c = weights(3, 3, 2, 3), weights(3, 3, 2, 2), weights(1, 1, 2, 4)
    bias_a = weights(3)
    convs = [L(tsx.INPUT, shape=[4, 4, 2]),
             L(tsx.CONV2D, [0], strides=[1], weights=conv_a, bias=bias_a),
             L(tsx.CONV2D, [0], strides=[1], weights=conv_a),
             L(tsx.CONV2D, [0], strides=[1], weights=conv_b),
             L(tsx.CONV2D, [0], strides=[1], weights=conv_c)]
    graphs = {
        "fold_conv_tanh": ([L(tsx.ACTIVATION, [1], activation=tsx.ACT_TANH)], [1]),
        "fold_add_sigmoid": ([L(tsx.ADD, [1, 2]), L(tsx.ACTIVATION, [5], activation=tsx.ACT_SIGMOID)], [1, 2]),
        "link_rows": ([L(tsx.CONCAT, [1, 2], axis=1)], [1, 2]),
        "link_columns": ([L(tsx.CONCAT, [1, 2], axis=2)], [1, 2]),
        "link_channels": ([L(tsx.CONCAT, [1, 3], axis=3)], [1, 3]),
        "link_three": ([L(tsx.CONCAT, [1, 3, 4])], [1, 3, 4]),
    }
    for name, (tail, parts) in graphs.items():
        layers = convs + tail
        files[name] = tsx.write_bytes(tsx.Model(layers, outputs=[len(layers) - 1]))
        files[name + "_parts"] = tsx.write_bytes(tsx.Model(layers, outputs=parts))
    # Activation records after a convolution with a ReLU of its own: the
    # "_parts" file answers the convolution's output, ReLU applied.
    relu_conv = [L(tsx.INPUT, shape=[4, 4, 2]),
                 L(tsx.CONV2D, [0], strides=[1], weights=conv_a, bias=bias_a, activation=tsx.ACT_RELU)]
    chains = {
        "chain_relu_linear": [L(tsx.ACTIVATION, [1], activation=tsx.ACT_LINEAR)],
        "chain_relu_sigmoid": [L(tsx.ACTIVATION, [1], activation=tsx.ACT_SIGMOID)],
    }
    for name, tail in chains.items():
        layers = relu_conv + tail
        files[name] = tsx.write_bytes(tsx.Model(layers, outputs=[len(layers) - 1]))
        files[name + "_parts"] = tsx.write_bytes(tsx.Model(relu_conv, outputs=[1]))
    return files


def main():
    os.makedirs(OUT, exist_ok=True)
    lines = []
    for name, data, message in errors():
        with open(os.path.join(OUT, "err_%s.tsx" % name), "wb") as f:
            f.write(data)
        lines.append("err_%s.tsx\t%s\n" % (name, message))
    with open(os.path.join(OUT, "errors.tsv"), "w") as f:
        f.writelines(lines)
    for name, data in good().items():
        with open(os.path.join(OUT, "%s.tsx" % name), "wb") as f:
            f.write(data)
    print(len(lines), "damaged files,", len(good()), "well-formed files in", os.path.normpath(OUT))


if __name__ == "__main__":
    main()
