"""Writer and reader of the library's `.tsx` model files.

This is the project's one writer of model files.  The reader parses a file
back into layer records; it exists to check round trips and to feed the
numpy forward pass that cross-checks the library (`evaluate --numpy`).

Layout (all little-endian, no padding):
  "tsx" + version byte ('1', '2' or 'i')
  [flags int32]                      version '2' only
  [info: int32 length + bytes]       versions '2' and 'i'
  [data blocks]                      only when info is a JSON object with "maps"
  int32 record count, then the layer records
  int32 O: O >= 0 single output record O; O < 0 then -O int32 indices

Layer record: type, index, input count, inputs (each followed by a skipped
int32 when flags bit 0 is set), then properties (id, tag, payload) ending
with property id 0.

Weight tensors are stored with the dimensions of the library's file
convention: Conv2D [kh, kw, in, out]; Deconv2D [kh, kw, out, in].
"""

import struct

import numpy as np

# Layer types.
INPUT, CONV2D, MAXPOOL2D, CONCAT, DECONV2D, CROPPING2D, ACTIVATION, CROPTO2D, ADD, \
    UPSAMPLING2D, UPSAMPLING2D_B = range(11)
DENSE, RESHAPE, MULTIPLY, CONVDW, GLOBALPOOL, PROPOSAL, CONST, YOLOREORDER, YOLOOUTPUT = \
    12, 13, 18, 19, 20, 21, 22, 23, 24
REJECTED_TYPES = {11, 14, 15, 16, 17}

TYPE_NAMES = {
    INPUT: "InputLayer", CONV2D: "Conv2D", MAXPOOL2D: "MaxPool2D", CONCAT: "Concatenate",
    DECONV2D: "Deconv2D", CROPPING2D: "Cropping2D", ACTIVATION: "Activation",
    CROPTO2D: "CropTo2D", ADD: "Add", UPSAMPLING2D: "UpSampling2D",
    UPSAMPLING2D_B: "UpSampling2D", DENSE: "Dense", RESHAPE: "Reshape",
    MULTIPLY: "Multiply", CONVDW: "ConvDW", GLOBALPOOL: "GlobalPool",
    PROPOSAL: "Proposal", CONST: "ConstLayer", YOLOREORDER: "YoloReorder",
    YOLOOUTPUT: "YoloOutput",
}

# Activation codes.
ACT_LINEAR, ACT_RELU, ACT_SIGMOID, ACT_LEAKY, ACT_LOGITS_TO_ALPHA, ACT_SWISH, \
    ACT_SOFTMAX, ACT_TANH = range(8)

# Padding modes (property 6).
PAD_SAME, PAD_VALID = 0, 1

# Property ids.
P_END, P_NAME, P_SKIPPED, P_SIZE, P_STRIDES, P_FILTERS, P_PADDING, P_ACTIVATION, \
    P_CROP, P_KERNEL, P_POOL, P_DILATION, P_SHAPE, P_WEIGHTS, P_BIAS, P_RESIZE, \
    P_NORMALIZATION, P_ASPECT = range(18)
P_AXIS, P_INT_PARAM, P_FLOAT_PARAM, P_EXPLICIT_PAD = 19, 20, 21, 22

INT_LIST_PROPS = (P_SIZE, P_STRIDES, P_FILTERS, P_KERNEL, P_POOL, P_DILATION, P_SHAPE)
ENUM_RANGES = {P_PADDING: 2, P_ACTIVATION: 8, P_RESIZE: 3, P_NORMALIZATION: 2, P_ASPECT: 2}

# Value tags.
T_INT, T_TUPLE, T_ENUM, T_STRING, T_TENSOR4, T_TENSOR2, T_TENSOR1, T_FLOAT, T_NONE = range(9)


class TsxError(ValueError):
    """A malformed file; the message is the reader's."""


class Layer:
    """One layer record.

    props maps property id to its decoded value:
      name -> str; integer lists -> list of int; padding/activation/... -> int;
      weights -> float32 ndarray (file dimensions); bias -> float32 ndarray;
      crop -> list of int lists; axis/int param -> int; float param -> float.
    """

    def __init__(self, type_, inputs=(), **props):
        self.type = int(type_)
        self.inputs = [int(i) for i in inputs]
        self.props = {}
        for key, value in props.items():
            self.props[PROP_BY_NAME[key]] = value

    def get(self, prop, default=None):
        return self.props.get(prop, default)

    def __repr__(self):
        shown = {}
        for pid, v in self.props.items():
            if isinstance(v, np.ndarray):
                shown[PROP_NAMES[pid]] = "array%s" % (list(v.shape),)
            else:
                shown[PROP_NAMES[pid]] = v
        return "Layer(%s, inputs=%s, %s)" % (TYPE_NAMES.get(self.type, self.type),
                                             self.inputs, shown)


PROP_BY_NAME = {
    "name": P_NAME, "size": P_SIZE, "strides": P_STRIDES, "filters": P_FILTERS,
    "padding": P_PADDING, "activation": P_ACTIVATION, "crop": P_CROP,
    "kernel": P_KERNEL, "pool": P_POOL, "dilation": P_DILATION, "shape": P_SHAPE,
    "weights": P_WEIGHTS, "bias": P_BIAS, "resize": P_RESIZE,
    "normalization": P_NORMALIZATION, "aspect": P_ASPECT, "axis": P_AXIS,
    "int_param": P_INT_PARAM, "float_param": P_FLOAT_PARAM,
    "explicit_pad": P_EXPLICIT_PAD,
}
PROP_NAMES = {v: k for k, v in PROP_BY_NAME.items()}


class Model:
    def __init__(self, layers, outputs, version="1", flags=0, info="", blocks=None):
        self.layers = list(layers)
        self.outputs = [int(o) for o in outputs]
        self.version = version
        self.flags = int(flags)
        self.info = info
        self.blocks = blocks


# ----------------------------------------------------------------- writing

def _i32(v):
    return struct.pack("<i", int(v))


def _int_list(values):
    out = [_i32(T_TUPLE), _i32(len(values))]
    for v in values:
        out += [_i32(T_INT), _i32(v)]
    return b"".join(out)


def _tensor(arr):
    arr = np.ascontiguousarray(arr, dtype="<f4")
    tag = {4: T_TENSOR4, 2: T_TENSOR2, 1: T_TENSOR1}.get(arr.ndim)
    if tag is None:
        raise ValueError("weights must have 1, 2 or 4 dimensions, not %d" % arr.ndim)
    return _i32(tag) + b"".join(_i32(d) for d in arr.shape) + arr.tobytes()


def _property(pid, value):
    head = _i32(pid)
    if pid == P_NAME:
        raw = value.encode("utf-8")
        return head + _i32(T_STRING) + _i32(len(raw)) + raw
    if pid in INT_LIST_PROPS:
        return head + _int_list(list(value))
    if pid in ENUM_RANGES:
        if not 0 <= int(value) < ENUM_RANGES[pid]:
            raise ValueError("enumeration value %r out of range for property %d" % (value, pid))
        return head + _i32(T_ENUM) + _i32(value)
    if pid == P_CROP:
        if not 1 <= len(value) <= 3:
            raise ValueError("crop list needs 1 to 3 entries")
        return head + _i32(T_TUPLE) + _i32(len(value)) + b"".join(_int_list(e) for e in value)
    if pid == P_WEIGHTS:
        return head + _tensor(value)
    if pid == P_BIAS:
        arr = np.ascontiguousarray(value, dtype="<f4").reshape(-1)
        if arr.size < 1:
            raise ValueError("empty bias")
        return head + _i32(T_TENSOR1) + _i32(arr.size) + arr.tobytes()
    if pid in (P_AXIS, P_INT_PARAM, P_EXPLICIT_PAD):
        return head + _i32(T_INT) + _i32(value)
    if pid == P_FLOAT_PARAM:
        return head + _i32(T_FLOAT) + struct.pack("<f", float(value))
    raise ValueError("property %d cannot be written" % pid)


def write_bytes(model):
    """Serialises a Model into the bytes of a `.tsx` file."""
    if model.version not in ("1", "2", "i"):
        raise ValueError("version must be '1', '2' or 'i'")
    out = [b"tsx", model.version.encode("ascii")]
    if model.version == "2":
        out.append(_i32(model.flags))
    if model.version in ("2", "i"):
        raw = model.info.encode("utf-8")
        out += [_i32(len(raw)), raw]
        if _info_has_maps(model.info):
            blocks = model.blocks or []
            out += [_i32(0), _i32(len(blocks))] + [_i32(len(b)) for b in blocks] + list(blocks)
        elif model.blocks:
            raise ValueError("data blocks need an information text that is a JSON object with a "
                             "top-level \"maps\" member")
    elif model.info or model.blocks:
        raise ValueError("version '1' has no information text")
    extra = model.version == "2" and (model.flags & 1)
    n = len(model.layers)
    out.append(_i32(n))
    for idx, layer in enumerate(model.layers):
        if layer.type < 0 or layer.type > 24 or layer.type in REJECTED_TYPES:
            raise ValueError("layer type %d cannot be written" % layer.type)
        out += [_i32(layer.type), _i32(idx), _i32(len(layer.inputs))]
        for i in layer.inputs:
            if not 0 <= i < idx:
                raise ValueError("record %d reads record %d, which does not come before it" % (idx, i))
            out.append(_i32(i))
            if extra:
                out.append(_i32(0))
        for pid in sorted(layer.props):
            out.append(_property(pid, layer.props[pid]))
        out.append(_i32(P_END))
    if not model.outputs:
        # An output count of 0 would read as "the single output is record 0".
        raise ValueError("a model needs at least one output")
    for o in model.outputs:
        if not 0 <= o < n:
            raise ValueError("output %d is not a record" % o)
    if len(model.outputs) == 1:
        out.append(_i32(model.outputs[0]))
    else:
        out.append(_i32(-len(model.outputs)))
        out += [_i32(o) for o in model.outputs]
    return b"".join(out)


def write(path, model):
    data = write_bytes(model)
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


# The library reads the information text with json-parser
# (tessel/native/graph/InfoJson.cpp); this mirrors its grammar, which is
# RFC 8259 but a comma may
# close an object or array, any byte but the quote and the backslash stands
# for itself in a string and an unknown escape for its character, a minus
# sign needs no digits, the text ends at its first NUL byte, any depth.
_ESCAPES = {ord("b"): b"\b", ord("f"): b"\f", ord("n"): b"\n", ord("r"): b"\r", ord("t"): b"\t"}
_SPACE = b" \t\n\r"


def _info_has_maps(info):
    """Whether the library reads data blocks after this information text:
    only when it is a JSON object with a top-level member "maps", read as
    the library reads it."""
    s = info.encode("utf-8").split(b"\0", 1)[0]
    pos = 0
    open_ = []
    found = False

    def space():
        nonlocal pos
        while pos < len(s) and s[pos] in _SPACE:
            pos += 1

    def peek(c):
        return pos < len(s) and s[pos] == ord(c)

    def string():
        nonlocal pos
        pos += 1
        out = bytearray()
        while pos < len(s):
            c = s[pos]
            pos += 1
            if c == ord('"'):
                return bytes(out)
            if c != ord("\\"):
                out.append(c)
                continue
            if pos >= len(s):
                return None
            e = s[pos]
            pos += 1
            if e == ord("u"):
                h = s[pos:pos + 4]
                if len(h) < 4 or any(x not in b"0123456789abcdefABCDEF" for x in h):
                    return None
                pos += 4
                code = int(h, 16)
                if 0xD800 <= code < 0xDC00 and s[pos:pos + 2] == b"\\u":
                    low = s[pos + 2:pos + 6]
                    if len(low) == 4 and all(x in b"0123456789abcdefABCDEF" for x in low) \
                            and 0xDC00 <= int(low, 16) < 0xE000:
                        code = 0x10000 + ((code - 0xD800) << 10) + (int(low, 16) - 0xDC00)
                        pos += 6
                out += chr(code).encode("utf-8", "surrogatepass")
            else:
                out += _ESCAPES.get(e, bytes([e]))
        return None

    def digits():
        nonlocal pos
        start = pos
        while pos < len(s) and 48 <= s[pos] <= 57:
            pos += 1
        return pos > start

    def scalar():
        nonlocal pos
        if peek('"'):
            return string() is not None
        for word in (b"true", b"false", b"null"):
            if s.startswith(word, pos):
                pos += len(word)
                return True
        if peek("-"):
            pos += 1
        elif not (pos < len(s) and 48 <= s[pos] <= 57):
            return False
        if peek("0"):
            pos += 1
            if pos < len(s) and 48 <= s[pos] <= 57:
                return False
            whole = True
        else:
            whole = digits()
        if peek("."):
            pos += 1
            if not whole or not digits():
                return False
        if peek("e") or peek("E"):
            pos += 1
            if peek("+") or peek("-"):
                pos += 1
            if not digits():
                return False
        return True

    def name():
        nonlocal pos, found
        if not peek('"'):
            return False
        text = string()
        if text is None:
            return False
        if len(open_) == 1 and text == b"maps":
            found = True
        space()
        if not peek(":"):
            return False
        pos += 1
        return True

    need_value = True
    while True:
        space()
        if need_value:
            if peek("{") or peek("["):
                kind = chr(s[pos])
                pos += 1
                open_.append(kind)
                space()
                if peek("}" if kind == "{" else "]"):
                    pos += 1
                    open_.pop()
                    need_value = False
                elif kind == "{" and not name():
                    return False
                continue
            if not scalar():
                return False
            need_value = False
            continue
        if not open_:
            break
        close = "}" if open_[-1] == "{" else "]"
        if peek(close):
            pos += 1
            open_.pop()
            continue
        if not peek(","):
            return False
        pos += 1
        space()
        if peek(close):
            pos += 1
            open_.pop()
            continue
        if open_[-1] == "{" and not name():
            return False
        need_value = True
    return pos == len(s) and found


# ----------------------------------------------------------------- reading

class _Cursor:
    def __init__(self, data):
        self.data = memoryview(bytes(data))
        self.pos = 0

    def left(self):
        return len(self.data) - self.pos

    def int(self):
        if self.left() < 4:
            raise TsxError("eof")
        v = struct.unpack_from("<i", self.data, self.pos)[0]
        self.pos += 4
        return v

    def float(self):
        if self.left() < 4:
            raise TsxError("eof")
        v = struct.unpack_from("<f", self.data, self.pos)[0]
        self.pos += 4
        return v

    def bytes(self, n):
        b = bytes(self.data[self.pos:self.pos + n])
        self.pos += n
        return b

    def floats(self, n):
        arr = np.frombuffer(self.data, dtype="<f4", count=n, offset=self.pos).astype(np.float32)
        self.pos += 4 * n
        return arr


def _read_tuple(cur, nested=False):
    n = cur.int()
    if n < 0:
        raise TsxError("invalid tuple length")
    if cur.left() < 8 * n:
        raise TsxError("tuple too long")
    values = []
    for _ in range(n):
        tag = cur.int()
        if tag == T_NONE:
            values.append(0)
        elif tag == T_INT:
            values.append(cur.int())
        else:
            raise TsxError("expected int type")
    return values


def _read_property(cur, pid, rec):
    tag = cur.int()
    props = rec.props
    if pid == P_NAME:
        if tag != T_STRING:
            raise TsxError("expected string type")
        n = cur.int()
        if n < 0:
            raise TsxError("invalid string length")
        if n > cur.left():
            raise TsxError("string too long")
        props[pid] = cur.bytes(n).decode("utf-8", errors="replace")
    elif pid == P_SKIPPED:
        if tag != T_INT:
            raise TsxError("expected int type")
        cur.int()
    elif pid in INT_LIST_PROPS:
        if tag == T_INT:
            props.setdefault(pid, []).append(cur.int())
        elif tag == T_TUPLE:
            props[pid] = _read_tuple(cur)
        else:
            raise TsxError("expected tuple type")
    elif pid in ENUM_RANGES:
        if tag != T_ENUM:
            raise TsxError("expected enum type")
        v = cur.int()
        if not 0 <= v < ENUM_RANGES[pid]:
            raise TsxError("enum out of range:%d" % pid)
        props[pid] = v
    elif pid == P_CROP:
        if tag != T_TUPLE:
            raise TsxError("expected tuple type")
        n = cur.int()
        if not 1 <= n <= 3:
            raise TsxError("shape list too long")
        crop = props.get(pid, [])
        crop = (crop + [[] for _ in range(n)])[:n]
        for e in range(n):
            etag = cur.int()
            if etag == T_INT:
                crop[e] = crop[e] + [cur.int()]
            elif etag == T_TUPLE:
                crop[e] = _read_tuple(cur)
            else:
                raise TsxError("expected tuple type")
        props[pid] = crop
    elif pid == P_WEIGHTS:
        ndim = {T_TENSOR4: 4, T_TENSOR2: 2, T_TENSOR1: 1}.get(tag)
        if ndim is None:
            raise TsxError("expected tensor4DF32 or typeTensor2DF32 type")
        dims = [cur.int() for _ in range(ndim)]
        count = int(np.prod(np.array(dims, dtype=np.int64)))
        if count < 1 or count * 4 > cur.left():
            raise TsxError("bad tensor shape")
        props[pid] = cur.floats(count).reshape(dims)
    elif pid == P_BIAS:
        if tag not in (T_TENSOR1, T_TENSOR2):
            raise TsxError("expected tensor1DF32 type")
        n = cur.int()
        if n < 1 or n * 4 > cur.left():
            raise TsxError("bad tensor size")
        props[pid] = cur.floats(n)
    elif pid in (P_AXIS, P_INT_PARAM, P_EXPLICIT_PAD):
        if tag != T_INT:
            raise TsxError("expected int type")
        props[pid] = cur.int()
    elif pid == P_FLOAT_PARAM:
        if tag == T_INT:
            props[pid] = float(cur.int())
        elif tag == T_FLOAT:
            props[pid] = cur.float()
        else:
            raise TsxError("expected float type")
    else:
        raise TsxError("unknown property")


def read_bytes(data):
    """Parses the bytes of a `.tsx` file into a Model (records and outputs)."""
    if len(data) < 4:
        raise TsxError("missing data")
    if bytes(data[:3]) != b"tsx" or data[3:4] not in (b"1", b"2", b"i"):
        raise TsxError("mad magic")
    cur = _Cursor(data)
    cur.pos = 4
    version = chr(data[3])
    flags, info, blocks = 0, "", None
    if version == "2":
        flags = cur.int()
    if version in ("2", "i"):
        n = cur.int()
        if n < 0:
            raise TsxError("invalid info length")
        if n > cur.left():
            raise TsxError("info too long")
        info = cur.bytes(n).decode("utf-8", errors="replace")
        if _info_has_maps(info):
            cur.int()
            count = cur.int()
            lengths = [cur.int() for _ in range(max(count, 0))]
            blocks = []
            for length in lengths:
                if length < 0:
                    raise TsxError("invalid data length")
                if length > cur.left():
                    raise TsxError("data too long")
                blocks.append(cur.bytes(length))
    count = cur.int()
    layers = []
    for _ in range(max(count, 0)):
        type_ = cur.int()
        if type_ < 0 or type_ > 24:
            raise TsxError("unknown layer type")
        cur.int()  # the record's own index
        nin = cur.int()
        inputs = []
        for _ in range(max(nin, 0)):
            inputs.append(cur.int())
            if flags & 1:
                cur.int()
        rec = Layer(type_, inputs)
        while True:
            pid = cur.int()
            if pid == P_END:
                break
            if pid < 0 or pid == 18 or pid > 22:
                raise TsxError("unknown property")
            _read_property(cur, pid, rec)
        if type_ in REJECTED_TYPES:
            raise TsxError("unknown layer")
        layers.append(rec)
    o = cur.int()
    outputs = [o] if o >= 0 else [cur.int() for _ in range(-o)]
    return Model(layers, outputs, version=version, flags=flags, info=info, blocks=blocks)


def read(path):
    with open(path, "rb") as f:
        return read_bytes(f.read())


def summary(model):
    """One line per record: index, type, inputs and geometry."""
    lines = []
    for i, layer in enumerate(model.layers):
        w = layer.get(P_WEIGHTS)
        desc = TYPE_NAMES.get(layer.type, str(layer.type))
        extra = []
        if w is not None:
            extra.append("weights %s" % "x".join(str(d) for d in w.shape))
        if layer.get(P_STRIDES):
            extra.append("stride %s" % ",".join(map(str, layer.get(P_STRIDES))))
        if layer.get(P_POOL):
            extra.append("pool %s" % "x".join(map(str, layer.get(P_POOL))))
        if layer.get(P_ACTIVATION):
            extra.append("act %d" % layer.get(P_ACTIVATION))
        if layer.get(P_SHAPE):
            extra.append("shape %s" % "x".join(map(str, layer.get(P_SHAPE))))
        lines.append("%2d %-12s in=%-8s %s" % (i, desc, ",".join(map(str, layer.inputs)), "  ".join(extra)))
    return "\n".join(lines)
