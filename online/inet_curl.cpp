/*
 * Builds the libcurl pieces one transfer needs: an easy handle with the shared options, a URL
 * assembled from parsed parts with the path escaped according to the scheme, and a sink fed by
 * libcurl's write and progress callbacks. After Attach, libcurl calls OnData for each received
 * block, and Take splits it into pieces of at most INET_CHUNK_SIZE, checking for a cancel and the
 * size limit before writing each piece. A false from Take makes OnData report 0 bytes, which
 * libcurl treats as a write error and aborts on. The reason is kept in m_stop, so after the
 * transfer the caller reads GetStop to tell a cancel or an over-large resource from a network
 * failure.
 */
#include "online/inet_curl.h"

#include <cstdlib>

#include "kit/data_buffer.h"
#include "online/download_callback.h"
#include "online/inet_session.h"
#include "online/inet_url.h"

namespace {

// CURL_CA_BUNDLE takes precedence over SSL_CERT_FILE, and an empty value counts as unset; null
// leaves libcurl's default CA store in place.
const char* CaBundleFromEnvironment() {
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return nullptr;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Writes the byte as '%' and two uppercase hex digits, high nibble first: 0xE9 gives "%E9", and
// 0x20 gives "%20".
void AppendEscaped(std::string* out, unsigned char c) {
  static const char HEX[] = "0123456789ABCDEF";
  out->push_back('%');
  out->push_back(HEX[c >> 4]);
  out->push_back(HEX[c & 0xF]);
}

}  // namespace

CURL* NewTransferHandle() {
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return nullptr;
  // The time-outs are read once, when the handle is made, so a later SetTimeouts affects only
  // handles created after it.
  const BramInetTimeouts timeouts = BramInetInternal::GetTimeouts();
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "Bram");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // Receive in larger reads; the sink still hands the buffer pieces of at most
  // INET_CHUNK_SIZE bytes, each after its own cancel check.
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(INET_RECEIVE_SIZE));
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.m_connect_ms));
  // With a stall time of 2 s, a server sending 50 bytes a second is dropped after those 2 s,
  // because its average stays below 100.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, INET_SLOWEST_BYTES_PER_SECOND);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.m_stall_seconds));
  // This bounds the wait for each FTP control reply with the same stall time.
  curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                   static_cast<long>(timeouts.m_stall_seconds));
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* bundle = CaBundleFromEnvironment()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, bundle);
  }
  return handle;
}

// For http, the path "a b?x=1#y" becomes path "/a%20b" and query "x=1%23y"; a second '?' stays in
// the query as written. For ftp, "a b?c" becomes "/a%20b%3Fc" with no query. The parts are set in
// order, stopping at the first non-OK code, which is returned. Flags 0 make libcurl take each part
// as given, so the escaping is done only here.
CURLUcode FillTransferURL(CURLU* url, const BramURLParts& parts, std::int32_t port) {
  const bool ftp = parts.m_scheme == "ftp";
  std::string path = "/";
  std::string query;
  bool in_query = false;
  for (char ch : parts.m_path) {
    const auto c = static_cast<unsigned char>(ch);
    std::string* out = in_query ? &query : &path;
    if (ftp) {
      if (IsUnreserved(c) || c == '/') {
        out->push_back(ch);
      } else {
        AppendEscaped(out, c);
      }
    } else if (c == '?' && !in_query) {
      in_query = true;
    } else if (c <= 0x20 || c >= 0x7F || c == '#') {
      AppendEscaped(out, c);
    } else {
      out->push_back(ch);
    }
  }
  const std::string port_text = std::to_string(port);
  CURLUcode code = curl_url_set(url, CURLUPART_SCHEME, parts.m_scheme.c_str(), 0);
  if (code == CURLUE_OK) code = curl_url_set(url, CURLUPART_HOST, parts.m_host.c_str(), 0);
  if (code == CURLUE_OK) code = curl_url_set(url, CURLUPART_PORT, port_text.c_str(), 0);
  if (code == CURLUE_OK) code = curl_url_set(url, CURLUPART_PATH, path.c_str(), 0);
  // The query part is set only when a '?' was seen.
  if (code == CURLUE_OK && in_query) {
    code = curl_url_set(url, CURLUPART_QUERY, query.c_str(), 0);
  }
  return code;
}

// The getinfo result is not checked, so a failed query also yields 0.
long TransferOsErrno(CURL* handle) {
  long os_errno = 0;
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
  return os_errno;
}

// NOPROGRESS must be 0, or libcurl never calls the progress function. Without a callback, there is
// nothing to ask, so progress is turned off.
void TransferSink::Attach(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &TransferSink::OnData);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
  if (m_callback != nullptr) {
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &TransferSink::OnProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  } else {
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
  }
}

// Progress is switched off before its data pointer is cleared, because OnProgress dereferences
// that pointer.
void TransferSink::Detach(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
}

// libcurl calls this periodically even while no data arrives, so a cancel stops a silent transfer
// too. A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK.
int TransferSink::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<TransferSink*>(self);
  if (sink->m_callback == nullptr || !sink->m_callback->IsCancelledWhileWaiting()) return 0;
  sink->m_stop = Stop::CANCELLED;
  return 1;
}

// Any return other than total makes libcurl end the transfer with CURLE_WRITE_ERROR.
std::size_t TransferSink::OnData(char* data, std::size_t size, std::size_t count, void* sink) {
  const std::size_t total = size * count;
  return static_cast<TransferSink*>(sink)->Take(data, total) ? total : 0;
}

bool TransferSink::Take(const char* data, std::size_t size) {
  while (size > 0) {
    const std::size_t piece = size < INET_CHUNK_SIZE ? size : INET_CHUNK_SIZE;
    // The cancel check runs once per piece, so one 65536-byte read leads to up to four checks.
    if (m_callback != nullptr && m_callback->IsCancelled()) {
      m_stop = Stop::CANCELLED;
      return false;
    }
    const std::uint64_t position = m_buffer.GetPosition();
    // Example: with origin 1000, position 1500 and max 16000, held is 500, and a 16384-byte piece
    // gives 16884, so the resource is TOO_LARGE before that piece is written. Earlier pieces of
    // the same block remain in the buffer.
    const std::uint64_t held = position > m_origin ? position - m_origin : 0;
    if (m_max_bytes != 0 && held + piece > m_max_bytes) {
      m_stop = Stop::TOO_LARGE;
      return false;
    }
    // A piece never exceeds INET_CHUNK_SIZE, so it fits in 32 bits.
    m_write_result = m_buffer.WriteData(data, static_cast<std::uint32_t>(piece));
    if (m_write_result != BRAMRESULT_OK) {
      m_stop = Stop::WRITE_FAILED;
      return false;
    }
    data += piece;
    size -= piece;
  }
  return true;
}
