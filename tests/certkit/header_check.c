/* The public header must stand alone in a C program. */
#include "certkit.h"

int certkit_header_check(void) {
  certkit_key_prov_info info = {0};
  info.key_spec = CERTKIT_AT_SIGNATURE;
  return (int)info.key_spec + (get_cert_version(0)[0] == '\0');
}
