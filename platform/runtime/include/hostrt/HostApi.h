// The contract between the program's runtime and the native library.
//
// The library never links against the program.  At start-up the program hands
// it a resolver (`tsxSetLoader`) that maps an operation name to the address of
// one of the functions listed below; the library looks each one up lazily, on
// first use, by the name "hrt_" + the name in the table.  The program's
// resolver answers every name of this table.
//
// Both deliverables include this header; it holds C-compatible types only.
#pragma once

#include <cstdint>
#include <cwchar>

extern "C" {

// A host value: an opaque pointer owned by the program's runtime.  The null
// pointer is the host's null.
typedef struct HostValueObject* hvalue;
// A byte buffer of the host (an 8-bit array).
typedef struct HostValueObject* hbuffer;

// A text crossing the boundary: length and 8-bit characters, not terminated.
// A null `chars` means "no text".
struct HostString {
  int32_t length;
  const char* chars;
};

typedef void (*HostFinaliser)(hvalue);
typedef void* (*HostResolver)(const char* name);

// Type tags answered by hrt_type_of.
enum HostTypeTag {
  htNull = 0,
  htInt = 1,
  htFloat = 2,
  htBool = 3,
  htString = 4,
  htObject = 5,
  htArray = 6,
  htFunction = 7,
  htOpaque = 8,
};

// Storage-kind codes of arrays, read through the typed-array fields.
enum HostStorageKind {
  hsBool = 3,    // one byte per element
  hsInt = 4,     // integers; element size 1 is unsigned, 2/4/8 signed
  hsFloat = 5,   // 4 or 8 bytes
  hsValues = 7,  // host values (arrays of arrays)
};

}  // extern "C"

// The kind number of the function values that "__prime" exports answer.
#define HOSTRT_FUNCTION_KIND 0x102

// Field names under which an array (and a byte buffer) offers its storage to
// the library: the storage-kind code, the element size in bytes and an opaque
// value carrying the address of the first element.
#define HOSTRT_FIELD_STORAGE_KIND "__storageKind"
#define HOSTRT_FIELD_ELEMENT_SIZE "__elementSize"
#define HOSTRT_FIELD_STORAGE "__storage"

// The operations: X(result, name, (parameters), (argument names)).
// Values answered by the make/alloc operations, field and array reads and
// calls stay alive at least until the host call that is running on this
// thread returns.
#define HOSTRT_OPERATIONS(X)                                                   \
  /* failure */                                                                \
  X(void, raise, (hvalue v), (v))                                              \
  /* inspection */                                                             \
  X(int, type_of, (hvalue v), (v))                                             \
  X(int, kind_of, (hvalue v), (v))                                             \
  X(void*, data_of, (hvalue v), (v))                                           \
  X(void, set_data, (hvalue v, void* data), (v, data))                         \
  /* scalar reads */                                                           \
  X(bool, get_bool, (hvalue v), (v))                                           \
  X(int, get_int, (hvalue v), (v))                                             \
  X(double, get_float, (hvalue v), (v))                                        \
  X(double, get_number, (hvalue v), (v))                                       \
  X(int, string_length, (hvalue v), (v))                                       \
  X(const char*, string_chars, (hvalue v), (v))                                \
  X(const wchar_t*, string_wide, (hvalue v), (v))                              \
  /* construction */                                                           \
  X(hvalue, make_null, (void), ())                                             \
  X(hvalue, make_bool, (bool b), (b))                                          \
  X(hvalue, make_int, (int i), (i))                                            \
  X(hvalue, make_float, (double d), (d))                                       \
  X(hvalue, make_object, (void), ())                                           \
  X(hvalue, make_string, (const char* chars, int length), (chars, length))     \
  X(const char*, copy_chars, (const char* chars, int length), (chars, length)) \
  X(hvalue, make_array, (int length), (length))                                \
  X(hvalue, make_opaque, (int kind, void* data), (kind, data))                 \
  X(void, set_finaliser, (hvalue v, HostFinaliser f), (v, f))                  \
  /* arrays */                                                                 \
  X(int, array_length, (hvalue a), (a))                                        \
  X(hvalue, array_at, (hvalue a, int i), (a, i))                               \
  X(void, array_set, (hvalue a, int i, hvalue v), (a, i, v))                   \
  X(void, array_push, (hvalue a, hvalue v), (a, v))                            \
  X(bool*, array_bools, (hvalue a), (a))                                       \
  X(int*, array_ints, (hvalue a), (a))                                         \
  X(float*, array_floats, (hvalue a), (a))                                     \
  X(double*, array_doubles, (hvalue a), (a))                                   \
  /* byte buffers */                                                           \
  X(hbuffer, make_buffer, (int length), (length))                              \
  X(bool, is_buffer, (hvalue v), (v))                                          \
  X(hbuffer, to_buffer, (hvalue v), (v))                                       \
  X(char*, buffer_data, (hbuffer b), (b))                                      \
  X(hvalue, buffer_value, (hbuffer b), (b))                                    \
  /* calls */                                                                  \
  X(hvalue, call0, (hvalue f), (f))                                            \
  X(hvalue, call1, (hvalue f, hvalue a), (f, a))                               \
  X(hvalue, call2, (hvalue f, hvalue a, hvalue b), (f, a, b))                  \
  /* records */                                                                \
  X(int, field_id, (const char* name), (name))                                 \
  X(void, set_field, (hvalue o, int id, hvalue v), (o, id, v))                 \
  X(void, set_field_number, (hvalue o, int id, double d), (o, id, d))          \
  X(hvalue, get_field, (hvalue o, int id), (o, id))                            \
  X(double, get_field_number, (hvalue o, int id), (o, id))                     \
  /* kinds */                                                                  \
  X(int, share_kind, (const char* name), (name))                               \
  /* the collector's blocking region */                                        \
  X(bool, blocking_enter, (void), ())                                          \
  X(void, blocking_leave, (void), ())                                          \
  X(void, blocking_end, (bool entered), (entered))

#define HOSTRT_OPERATION_PREFIX "hrt_"
