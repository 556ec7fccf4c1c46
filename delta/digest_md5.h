// MD5 for the suffix diffs, through OpenSSL: the diff tools hash the old and
// the new file whole, and OpenSSL's assembly runs about twice as fast as
// kit/md5.h. The digests are the same (RFC 1321).
#pragma once

#include <cstddef>
#include <string>

namespace BramPatch {

class DigestMd5 {
 public:
  DigestMd5();
  ~DigestMd5();
  DigestMd5(const DigestMd5&) = delete;
  DigestMd5& operator=(const DigestMd5&) = delete;

  void Update(const void* bytes, std::size_t count);
  // The 32 lowercase hexadecimal digits; call once, after the last Update.
  std::string FinishText();

 private:
  void* m_context;  // EVP_MD_CTX
};

}  // namespace BramPatch
