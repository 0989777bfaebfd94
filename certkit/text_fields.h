// Certificate fields as text: the pieces behind the field accessors of
// include/certkit.h that other files need. Pure functions over a decoded
// certificate; any thread.
#pragma once

#include <openssl/x509.h>

#include <string>

namespace certkit {

// The constant empty key-usage text, which must never reach free().
bool IsConstantText(const void* memory);

// The first value of a name attribute (an OpenSSL NID) in UTF-8, or "".
std::string NameAttribute(const X509_NAME* name, int nid);
// The subject's e-mail address: the first one of the subject alternative
// name, else the subject's e-mail attribute, else "".
std::string EmailAddress(X509* x509);

}  // namespace certkit
