/*
 * Wraps an OpenSSL EVP MD5 context. The constructor allocates and initialises it, throwing
 * std::bad_alloc if either fails; Update feeds bytes, FinishText finalises the digest and renders
 * it as lowercase hex, and the destructor frees the context.
 */
#include "delta/digest_md5.h"

#include <openssl/evp.h>

#include <new>

namespace BramPatch {

DigestMd5::DigestMd5() : m_context(EVP_MD_CTX_new()) {
  if (m_context == nullptr ||
      EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_context), EVP_md5(), nullptr) != 1) {
    throw std::bad_alloc();
  }
}

DigestMd5::~DigestMd5() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_context)); }

void DigestMd5::Update(const void* bytes, std::size_t count) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_context), bytes, count);
}

std::string DigestMd5::FinishText() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_context), digest, &length);
  static const char HEX[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // Two digits per byte, high nibble first: 0xA5 gives "a5".
    text.push_back(HEX[digest[i] >> 4]);
    text.push_back(HEX[digest[i] & 15]);
  }
  return text;
}

}  // namespace BramPatch
