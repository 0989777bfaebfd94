/* certkit: certificate stores, signatures and certificate fields.
 *
 * A shared library of plain C functions for programs that need X.509
 * certificates and the current user's signature key without talking to a
 * cryptographic service themselves. It finds the installed copy of a
 * certificate in the user's personal store "MY", moves certificates in and out
 * through store files and serialised elements, exports the user's public
 * signature key, signs and verifies PKCS #7 signed data, and renders
 * certificate fields as text. The library keeps nothing between calls: what a
 * function hands out belongs to the caller until it is given back.
 *
 * Conventions
 *
 *   Pointers.   Encoded certificates are DER bytes with a length. A null
 *               pointer where one is required gives result 1 (2 for
 *               get_cert_key_blob_by_info), never a crash. Texts are 8-bit:
 *               UTF-8 on this platform.
 *
 *   Results.    int32_t. 0 is success; small positive numbers are the
 *               failures listed at each function; every other failure is a
 *               32-bit error code of the cryptographic service, with the same
 *               numeric values callers of the original platform expect (see
 *               CERTKIT_E_* below; many are negative when read as int32_t).
 *
 *   Buffers.    A function that fills a caller's buffer takes the buffer and a
 *               pointer to its size. On return the size holds the number of
 *               bytes the whole result needs. Data is copied only when the
 *               buffer is not null and large enough for the whole result;
 *               nothing is ever written past the size the caller stated. A
 *               caller passes a null buffer first, allocates what the size
 *               says, and calls again. Whether that first call returns 0,
 *               1, 2 or CERTKIT_E_MORE_DATA is stated at each function.
 *               Buffers that receive structures (key-provider and public-key
 *               information) must be aligned as malloc aligns; the structure
 *               comes first and its pointers point into the same buffer.
 *
 *   Memory.     Texts from get_cert_parts and get_cert_key_usage are released
 *               with free_dll_memory and nothing else. Certificate handles
 *               are released with done_certificate, provider handles with
 *               done_context.
 *
 *   Threads.    Any thread may call any function at any time; calls on
 *               different handles are independent, and calls that only read a
 *               handle may share it. A handle must not be released while
 *               another thread still uses it.
 *
 *   Home.       The personal store and the key containers live in the
 *               certificate home: $CERTKIT_HOME, else $XDG_DATA_HOME/certkit,
 *               else ~/.local/share/certkit. Private keys are readable by
 *               their owner only.
 */
#ifndef CERTKIT_H_
#define CERTKIT_H_

#include <stdint.h>

#if defined(_WIN32)
#if defined(CERTKIT_BUILDING)
#define CERTKIT_EXPORT __declspec(dllexport)
#else
#define CERTKIT_EXPORT __declspec(dllimport)
#endif
#define CERTKIT_CALL __cdecl
#else
#define CERTKIT_EXPORT __attribute__((visibility("default")))
#define CERTKIT_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ------------------------------------------------------ */

#define CERTKIT_OK 0

/* A required pointer is missing (get_cert_key_blob_by_info: 2). */
#define CERTKIT_NULL_ARGUMENT 1

/* export_store_certificate and import_store_certificate. */
#define CERTKIT_STORE_NOT_CERTIFICATE 1
#define CERTKIT_STORE_MY_NOT_OPENED 2
#define CERTKIT_STORE_NO_COPY 3     /* no copy in "MY" / none in the file */
#define CERTKIT_STORE_NOT_WRITTEN 4 /* the copy cannot be added to the file */
#define CERTKIT_STORE_NO_KEY_IDENTIFIER 11
#define CERTKIT_STORE_FILE_NOT_CREATED 12
#define CERTKIT_STORE_FILE_NOT_OPENED 21

/* get_certificate_provider_info: the copy has no key binding. */
#define CERTKIT_NO_KEY_BINDING 1
/* get_cert_by_key: buffer too small or null (the size is set). */
#define CERTKIT_BY_KEY_TOO_SMALL 2
/* get_cert_key_info, get_cert_key_blob and get_cert_key_blob_by_info:
 * buffer too small (the size is set). */
#define CERTKIT_KEY_TOO_SMALL 1
/* get_cert_key_blob_by_info: null buffer, size pointer or information. */
#define CERTKIT_KEY_NULL_ARGUMENT 2

/* MakeSign. */
#define CERTKIT_SIGN_NOT_CERTIFICATE 1
#define CERTKIT_SIGN_FAILED 4

/* CheckSign. */
#define CERTKIT_CHECK_NOT_CERTIFICATE 1
#define CERTKIT_CHECK_TOO_SMALL 2 /* or no verification provider */
#define CERTKIT_CHECK_NOT_VERIFIED 3
#define CERTKIT_CHECK_COPY_FAILED 4

/* Field accessors: 1 for a null handle; owner and issuer: no common name. */
#define CERTKIT_FIELD_NULL_HANDLE 1
#define CERTKIT_FIELD_NO_COMMON_NAME 2
/* get_cert_parts: a part number outside 0 to 10, or no memory. */
#define CERTKIT_PARTS_INVALID 1

/* Error codes of the cryptographic service. */
#define CERTKIT_E_FILE_NOT_FOUND ((int32_t)2)
#define CERTKIT_E_ACCESS_DENIED ((int32_t)5)
#define CERTKIT_E_NOT_ENOUGH_MEMORY ((int32_t)8)
#define CERTKIT_E_INVALID_DATA ((int32_t)13)
#define CERTKIT_E_SHARING_VIOLATION ((int32_t)32)
#define CERTKIT_E_INVALID_PARAMETER ((int32_t)87)
#define CERTKIT_E_MORE_DATA ((int32_t)234)
#define CERTKIT_E_INVALID_ARG ((int32_t)0x80070057)
#define CERTKIT_E_BAD_UID ((int32_t)0x80090001)
#define CERTKIT_E_BAD_KEY ((int32_t)0x80090003)
#define CERTKIT_E_BAD_DATA ((int32_t)0x80090005)
#define CERTKIT_E_BAD_SIGNATURE ((int32_t)0x80090006)
#define CERTKIT_E_BAD_ALGID ((int32_t)0x80090008)
#define CERTKIT_E_NO_KEY ((int32_t)0x8009000D)
#define CERTKIT_E_NO_MEMORY ((int32_t)0x8009000E)
#define CERTKIT_E_BAD_PUBLIC_KEY ((int32_t)0x80090015)
#define CERTKIT_E_BAD_KEYSET ((int32_t)0x80090016)
#define CERTKIT_E_FAIL ((int32_t)0x80090020)
#define CERTKIT_E_MSG_ERROR ((int32_t)0x80091001)
#define CERTKIT_E_UNKNOWN_ALGO ((int32_t)0x80091002)
#define CERTKIT_E_INVALID_MSG_TYPE ((int32_t)0x80091004)
#define CERTKIT_E_HASH_VALUE ((int32_t)0x80091007)
#define CERTKIT_E_BAD_ENCODE ((int32_t)0x80092002)
#define CERTKIT_E_FILE_ERROR ((int32_t)0x80092003)
#define CERTKIT_E_NOT_FOUND ((int32_t)0x80092004)
#define CERTKIT_E_EXISTS ((int32_t)0x80092005)
#define CERTKIT_E_UNEXPECTED_MSG_TYPE ((int32_t)0x8009200A)
#define CERTKIT_E_NO_KEY_PROPERTY ((int32_t)0x8009200B)
#define CERTKIT_E_BAD_MSG ((int32_t)0x8009200D)
#define CERTKIT_E_ASN1_EOD ((int32_t)0x80093102)
#define CERTKIT_E_ASN1_CORRUPT ((int32_t)0x80093103)
#define CERTKIT_E_ASN1_BADTAG ((int32_t)0x8009310B)

/* ---- Constants of the key-provider information ---------------------- */

#define CERTKIT_PROV_RSA_SIG 2u
#define CERTKIT_AT_KEYEXCHANGE 1u
#define CERTKIT_AT_SIGNATURE 2u
/* Flag kept by init_cert_context: the provider stays open on the handle. */
#define CERTKIT_SET_KEY_CONTEXT_PROP_ID 1u

/* Object identifier of the user's public signature key as exported by
 * get_cert_key_info. */
#define CERTKIT_USER_KEY_OID "1.3.6.1.4.1.7068.4"

/* ---- Handles and structures ------------------------------------------- */

/* A decoded certificate with its properties. */
typedef struct certkit_certificate certkit_certificate;

/* An open key container of the user; 0 is no provider. */
typedef uintptr_t certkit_provider;

/* One provider parameter of a key binding. */
typedef struct certkit_key_prov_param {
  uint32_t param;
  uint8_t* data;
  uint32_t size;
  uint32_t flags;
} certkit_key_prov_param;

/* The binding of a certificate to its private key: the key container (by
 * name, null for the user's default container), the provider, and which key
 * of the container (CERTKIT_AT_SIGNATURE or CERTKIT_AT_KEYEXCHANGE). */
typedef struct certkit_key_prov_info {
  char* container_name;
  char* provider_name;
  uint32_t provider_type;
  uint32_t flags;
  uint32_t param_count;
  certkit_key_prov_param* params;
  uint32_t key_spec;
} certkit_key_prov_info;

typedef struct certkit_data_blob {
  uint32_t size;
  uint8_t* data;
} certkit_data_blob;

typedef struct certkit_algorithm_id {
  char* oid;                    /* dotted text, e.g. "1.2.840.113549.1.1.1" */
  certkit_data_blob parameters; /* DER, possibly empty */
} certkit_algorithm_id;

typedef struct certkit_bit_blob {
  uint32_t size;
  uint8_t* data;
  uint32_t unused_bits;
} certkit_bit_blob;

/* A subject public key: its algorithm and the key bits. */
typedef struct certkit_public_key_info {
  certkit_algorithm_id algorithm;
  certkit_bit_blob public_key;
} certkit_public_key_info;

/* ---- Lifecycle and memory ---------------------------------------------- */

/* A handle for these bytes, or null when they are not a certificate. */
CERTKIT_EXPORT certkit_certificate* CERTKIT_CALL init_certificate(const uint8_t* encoded,
                                                                  uint32_t length);
/* As init_certificate. */
CERTKIT_EXPORT certkit_certificate* CERTKIT_CALL init_simple_cert_context(const uint8_t* encoded,
                                                                          uint32_t length);
/* The store copy of the certificate in "MY", ready for signing; null when the
 * bytes are not a certificate, there is no copy, or the copy has no key
 * binding. */
CERTKIT_EXPORT certkit_certificate* CERTKIT_CALL init_cert_context(const uint8_t* encoded,
                                                                   uint32_t length);
/* Release a certificate handle; null is ignored. The two names are one
 * function. */
CERTKIT_EXPORT void CERTKIT_CALL done_certificate(certkit_certificate* cert);
CERTKIT_EXPORT void CERTKIT_CALL free_certificate_context(certkit_certificate* cert);
/* Release a provider handle; 0 is ignored. */
CERTKIT_EXPORT void CERTKIT_CALL done_context(certkit_provider provider);
/* Release memory the library handed out; null is ignored. */
CERTKIT_EXPORT void CERTKIT_CALL free_dll_memory(void* memory);

/* ---- Personal store "MY" ------------------------------------------------
 * Each finds the store copy of the given certificate by its key identifier
 * (the subject key identifier extension, else the SHA-1 of the encoded public
 * key information). */

/* 0 when the copy exists; 1 null pointer; CERTKIT_E_NOT_FOUND when there is
 * none; otherwise a service code (bytes that are not a certificate). */
CERTKIT_EXPORT int32_t CERTKIT_CALL is_certificate_exist(const uint8_t* encoded, uint32_t length);

/* The copy's key binding as a certkit_key_prov_info followed by its texts.
 * 0 copied, or size reported for a null buffer; CERTKIT_E_MORE_DATA buffer
 * too small (size set); 1 null pointer or no key binding; otherwise a service
 * code. */
CERTKIT_EXPORT int32_t CERTKIT_CALL get_certificate_provider_info(const uint8_t* encoded,
                                                                  uint32_t length, void* buffer,
                                                                  uint32_t* size);

/* Write a store file holding the copy with its properties, replacing the
 * file. 0; 1 null pointer or not a certificate; 11 no key identifier; 12 file
 * cannot be created; 2 "MY" cannot be opened; 21 file store cannot be
 * opened; 3 no store copy (the file is left empty); 4 the copy cannot be
 * written. */
CERTKIT_EXPORT int32_t CERTKIT_CALL export_store_certificate(const uint8_t* encoded,
                                                             uint32_t length,
                                                             const char* file_name);

/* Add the certificate with that key identifier from a store file to "MY",
 * replacing an existing copy and keeping its properties. 0; 1 null pointer or
 * not a certificate; 11 no key identifier; 21 file cannot be opened or read
 * as a store; 2 "MY" cannot be opened; 3 no such certificate in the file;
 * otherwise a service code. */
CERTKIT_EXPORT int32_t CERTKIT_CALL import_store_certificate(const uint8_t* encoded,
                                                             uint32_t length,
                                                             const char* file_name);

/* The copy as a serialised store element (properties, then the
 * certificate). 0 copied, or size reported for a null buffer;
 * CERTKIT_E_MORE_DATA buffer too small; 1 null pointer; otherwise a service
 * code (CERTKIT_E_NOT_FOUND: no copy or no key binding). */
CERTKIT_EXPORT int32_t CERTKIT_CALL export_cert_serialized_data(const uint8_t* encoded,
                                                                uint32_t length, uint8_t* buffer,
                                                                uint32_t* size);

/* Add the certificate to "MY" (replacing an identical one, keeping its
 * properties) and bind it to the given key. 0; 1 null pointer; otherwise a
 * service code. */
CERTKIT_EXPORT int32_t CERTKIT_CALL add_cert_to_system_store(const uint8_t* encoded,
                                                             uint32_t length,
                                                             const certkit_key_prov_info* info);

/* ---- Serialised elements and public keys ------------------------------- */

/* The handle's certificate with its properties as a serialised element.
 * 0 copied or size reported for a null buffer; CERTKIT_E_MORE_DATA buffer too
 * small; 1 null handle or size pointer. */
CERTKIT_EXPORT int32_t CERTKIT_CALL
export_cert_serialized_data_by_context(certkit_certificate* cert, uint8_t* buffer, uint32_t* size);

/* Add a serialised certificate element to "MY", replacing an identical
 * certificate. 0; 1 null pointer; otherwise a service code. */
CERTKIT_EXPORT int32_t CERTKIT_CALL import_cert_serialized_data(const uint8_t* element,
                                                                uint32_t length);

/* The encoded certificate inside a serialised element. 0, also when the
 * buffer is null or too small (the size tells); 1 null element or size
 * pointer; otherwise a service code. */
CERTKIT_EXPORT int32_t CERTKIT_CALL get_cert_by_serialized_data(const uint8_t* element,
                                                                uint32_t length, uint8_t* buffer,
                                                                uint32_t* size);

/* The encoded certificate in "MY" whose public key bits equal the given ones.
 * 0 copied; 2 buffer too small or null (size set); 1 null key information or
 * size pointer; otherwise a service code (CERTKIT_E_NOT_FOUND). */
CERTKIT_EXPORT int32_t CERTKIT_CALL get_cert_by_key(const certkit_public_key_info* info,
                                                    uint8_t* buffer, uint32_t* size);

/* The user's public signature key as a certkit_public_key_info (algorithm
 * CERTKIT_USER_KEY_OID) followed by its data, and the open provider. 0 filled
 * and provider handed out; 1 buffer too small or null (size set, provider
 * 0) or a null size or provider pointer; otherwise a service code
 * (CERTKIT_E_BAD_KEYSET: no default container, CERTKIT_E_NO_KEY: no
 * signature key in it). */
CERTKIT_EXPORT int32_t CERTKIT_CALL get_cert_key_info(void* buffer, uint32_t* size,
                                                      certkit_provider* provider);

/* As get_cert_key_info, but the buffer receives only the public key bits. */
CERTKIT_EXPORT int32_t CERTKIT_CALL get_cert_key_blob(uint8_t* buffer, uint32_t* size,
                                                      certkit_provider* provider);

/* The public key bits of information the caller holds. 0 copied; 1 buffer
 * too small (size set); 2 null buffer, size pointer or information (the size
 * is still set when it can be). */
CERTKIT_EXPORT int32_t CERTKIT_CALL get_cert_key_blob_by_info(uint8_t* buffer, uint32_t* size,
                                                              const certkit_public_key_info* info);

/* ---- Signing and verification -------------------------------------------
 * Signatures are PKCS #7 signed data in DER with the data inside, one signer
 * (issuer and serial number of the signing certificate), no certificates and
 * no attributes. The digest follows from the certificate's public-key
 * algorithm (SHA-256 for RSA and EC keys). */

/* Sign with the private key bound to the certificate (its copy in "MY").
 * 0 signed, or size reported for a null buffer; 1 null pointer or not a
 * certificate; 4 signing failed, a too-small buffer included (size set). */
CERTKIT_EXPORT int32_t CERTKIT_CALL MakeSign(const uint8_t* cert, uint32_t cert_length,
                                             const uint8_t* data, uint32_t data_length,
                                             uint8_t* out, uint32_t* out_size);

/* Sign with the key bound to a handle from init_cert_context. 0 signed or
 * size reported for a null buffer; 1 null handle or size pointer;
 * CERTKIT_E_MORE_DATA buffer too small (size set); otherwise a service
 * code. */
CERTKIT_EXPORT int32_t CERTKIT_CALL make_sign_by_cert(certkit_certificate* cert,
                                                      const uint8_t* data, uint32_t data_length,
                                                      uint8_t* out, uint32_t* out_size);

/* Sign with the signature key of the given provider. 0 signed, or 0 with the
 * size set when the buffer is null or smaller than the size the message may
 * need; 1 null handle, provider or size pointer; otherwise a service code
 * (CERTKIT_E_BAD_PUBLIC_KEY: the key is not the certificate's). */
CERTKIT_EXPORT int32_t CERTKIT_CALL make_simple_sign_by_cert(certkit_certificate* cert,
                                                             certkit_provider provider,
                                                             const uint8_t* data,
                                                             uint32_t data_length, uint8_t* out,
                                                             uint32_t* out_size);

/* Verify signer 0 of a signed message against the given certificate alone,
 * whatever signer the message names or certificates it carries, and copy the
 * content. 0 verified (content copied, or its size reported for a null
 * buffer); 1 not a certificate, or a null size pointer; 2 content buffer too
 * small (size unchanged); 3 the message does not verify against the
 * certificate (a malformed message included); 4 copying failed, the size
 * then holds the service code. */
CERTKIT_EXPORT int32_t CERTKIT_CALL CheckSign(const uint8_t* cert, uint32_t cert_length,
                                              const uint8_t* message, uint32_t message_length,
                                              uint8_t* content, uint32_t* content_size);

/* ---- Certificate fields -------------------------------------------------
 * Text accessors take a capacity in bytes and return in it the length of
 * the whole text plus one; the text is copied only when it fits with its
 * terminating zero. */

/* Serial number, most significant first, groups of four hex digits ("0102
 * 0304"); an odd byte count shows the top byte zero-padded ("0001 0203"). */
CERTKIT_EXPORT int32_t CERTKIT_CALL get_cert_serial_number(certkit_certificate* cert, char* buffer,
                                                           uint32_t* size);
/* Registered name of the signature algorithm ("sha256RSA"), else its dotted
 * identifier. */
CERTKIT_EXPORT int32_t CERTKIT_CALL get_cert_algoritm(certkit_certificate* cert, char* buffer,
                                                      uint32_t* size);
/* Registered name of the subject's public-key algorithm ("RSA", "ECC"), else
 * its dotted identifier. */
CERTKIT_EXPORT int32_t CERTKIT_CALL get_cert_hash_algoritm(certkit_certificate* cert, char* buffer,
                                                           uint32_t* size);
/* "V1", "V2", "V3" or "Unknown"; "" for a null handle. Constant, never freed. */
CERTKIT_EXPORT const char* CERTKIT_CALL get_cert_version(certkit_certificate* cert);
/* Start or end of validity as "DD/MM/YYYY" in UTC into a buffer of at least
 * 11 bytes. 0 (also when the time cannot be shown: the buffer is left as it
 * was); 1 null handle or buffer. */
CERTKIT_EXPORT int32_t CERTKIT_CALL get_cert_valid_begin(certkit_certificate* cert, char* buffer);
CERTKIT_EXPORT int32_t CERTKIT_CALL get_cert_valid_end(certkit_certificate* cert, char* buffer);
/* Common name of the subject or issuer. 0; 1 null handle or size pointer; 2
 * no (or an empty) common name. */
CERTKIT_EXPORT int32_t CERTKIT_CALL get_cert_owner(certkit_certificate* cert, char* buffer,
                                                   uint32_t* size);
CERTKIT_EXPORT int32_t CERTKIT_CALL get_cert_issuer(certkit_certificate* cert, char* buffer,
                                                    uint32_t* size);
/* The public key bits as a hex dump, 16 bytes a line ("30 81 89 02 81 81 00
 * C4 : 5A 11 0B 9E 23 47 16 D2\n"). 0, also when only the size was set; 1
 * null handle or size pointer. */
CERTKIT_EXPORT int32_t CERTKIT_CALL get_cert_open_key(certkit_certificate* cert, char* buffer,
                                                      uint32_t* size);
/* Names of the extended key usages joined by "; " (free with
 * free_dll_memory); a constant "" when the certificate has no such
 * extension (passing it to free_dll_memory is harmless); null for a null
 * handle or when no usage has a name. */
CERTKIT_EXPORT char* CERTKIT_CALL get_cert_key_usage(certkit_certificate* cert);
/* One field of encoded certificate bytes as text (free with free_dll_memory):
 * 0 key dump, 1 serial, 2 signature algorithm, 3 public-key algorithm, 4
 * version, 5 valid from, 6 valid to, 7 owner, 8 issuer, 9 key usages, 10
 * subject ("CN=...,E=...,OU=...,O=...,L=...,C=..."); other numbers give
 * "invalid argument" and error 1. A field that cannot be made gives "" and a
 * non-zero error code. Null only when memory runs out (error 1). */
CERTKIT_EXPORT char* CERTKIT_CALL get_cert_parts(const uint8_t* encoded, uint32_t length,
                                                 int32_t part, int32_t* error_code);
/* Base64 text to bytes: three bytes for every started group of four
 * characters, characters past the length read as "A", and any character
 * outside the alphabet (the "=" fill included) as the value 255. Returns the
 * number of bytes written; 0 for a null pointer. */
CERTKIT_EXPORT uint32_t CERTKIT_CALL decode_seq(const char* text, uint32_t length, uint8_t* out);

#ifdef __cplusplus
}
#endif

#endif /* CERTKIT_H_ */
