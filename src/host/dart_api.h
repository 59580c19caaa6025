/* The few parts of the Dart native API that the engine speaks: the message object it posts
 * (typed data and external typed data of unsigned 8-bit elements), the finaliser that frees an
 * external buffer, and the posting function that the interface hands over. The type and member
 * names, the enumeration values and the member order match the Dart VM's own C API, so a
 * message built here is read correctly by the VM; members the engine never uses are left out.
 * The union keeps the size of the VM's, whose largest member is the external typed data. */
#ifndef PDF_KILN_DART_API_H
#define PDF_KILN_DART_API_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int64_t Dart_Port;

typedef void (*Dart_HandleFinalizer)(void* isolate_callback_data, void* peer);

typedef enum {
    Dart_TypedData_kByteData = 0,
    Dart_TypedData_kInt8 = 1,
    Dart_TypedData_kUint8 = 2,
    Dart_TypedData_kUint8Clamped = 3,
    Dart_TypedData_kInt16 = 4,
    Dart_TypedData_kUint16 = 5,
    Dart_TypedData_kInt32 = 6,
    Dart_TypedData_kUint32 = 7,
    Dart_TypedData_kInt64 = 8,
    Dart_TypedData_kUint64 = 9,
    Dart_TypedData_kFloat32 = 10,
    Dart_TypedData_kFloat64 = 11,
} Dart_TypedData_Type;

typedef enum {
    Dart_CObject_kNull = 0,
    Dart_CObject_kBool = 1,
    Dart_CObject_kInt32 = 2,
    Dart_CObject_kInt64 = 3,
    Dart_CObject_kDouble = 4,
    Dart_CObject_kString = 5,
    Dart_CObject_kArray = 6,
    Dart_CObject_kTypedData = 7,
    Dart_CObject_kExternalTypedData = 8,
} Dart_CObject_Type;

typedef struct _Dart_CObject {
    Dart_CObject_Type type;
    union {
        struct {
            Dart_TypedData_Type type;
            intptr_t length; /* in elements */
            const uint8_t* values;
        } as_typed_data;
        struct {
            Dart_TypedData_Type type;
            intptr_t length; /* in elements */
            uint8_t* data;
            void* peer;
            Dart_HandleFinalizer callback;
        } as_external_typed_data;
    } value;
} Dart_CObject;

/* Posts a message to a port; false when it was not posted (the sender keeps ownership). */
typedef bool (*Dart_PostCObject_Type)(Dart_Port port_id, Dart_CObject* message);

#ifdef __cplusplus
}
#endif

#endif
