/*
 * Routes a URL to an FTP or an HTTP(S) retry loop and runs it on the calling thread. Dispatch
 * parses the URL, maps its scheme to a service and creates the internet session. DownloadURL and
 * GetURLSize then repeat single attempts from http_transfer or BramFTP, with PauseBeforeRetry
 * between rounds. Each loop returns the result of its last round.
 */
#include "online/download_url.h"

#include <chrono>
#include <thread>

#include "foundation/log.h"
#include "kit/data_buffer.h"
#include "online/bram_ftp.h"
#include "online/download_callback.h"
#include "online/inet_session.h"
#include "online/inet_url.h"

namespace {

enum class Service { FTP, HTTP, NONE };

// Parses the URL and picks the service; 0, 5 or 10.
BramResult Dispatch(const std::string& url, BramURLParts* parts, Service* service) {
  const BramResult parsed = ParseURL(url, parts);
  if (parsed != BRAMRESULT_OK) return parsed;
  if (parts->m_scheme == "ftp") {
    *service = Service::FTP;
  } else if (parts->m_scheme == "http" || parts->m_scheme == "https") {
    *service = Service::HTTP;
  } else {
    return BRAMRESULT_BAD_FORMAT;
  }
  // The session is created only after the scheme is known to be supported, so a malformed or
  // unsupported URL fails without touching it.
  BramInetInternal::CreateInternetSession();
  return BRAMRESULT_OK;
}

void PauseBeforeRetry() {
  std::this_thread::sleep_for(
      std::chrono::milliseconds(BramInetInternal::GetTimeouts().m_retry_wait_ms));
}

// Cuts `buffer` to `size` bytes and puts its position there; 0 or the
// buffer's failure, after a line.
BramResult CutBuffer(BramDataBuffer& buffer, std::uint64_t size) {
  BramResult result = BRAMRESULT_OK;
  // Only a longer buffer is shortened, but the position is set in both cases. A rewind to the
  // call's start therefore also undoes any position an attempt left behind.
  if (buffer.GetSize() > size) result = buffer.SetSize(size);
  if (result == BRAMRESULT_OK) result = buffer.SetPosition(size);
  if (result != BRAMRESULT_OK) {
    LogPrintf("DownloadURL> cannot cut the buffer to %llu bytes (result %u)",
              static_cast<unsigned long long>(size), result);
  }
  return result;
}

BramResult DownloadHttp(const BramURLParts& parts, const std::string& url, BramDataBuffer& buffer,
                        std::int32_t flags, DownloadURLCallback* callback,
                        std::uint64_t max_bytes) {
  const std::uint64_t start = buffer.GetPosition();
  bool resume = (flags & DOWNLOAD_FLAG_RESUME) != 0;
  InetAttempt attempt;
  for (int round = 0; round < DOWNLOAD_URL_ATTEMPTS; ++round) {
    // There is no pause after a refused range: the server did answer, and the next round is a
    // whole-body refetch that does not count.
    if (round > 0 && !attempt.m_range_refused) PauseBeforeRetry();
    std::uint64_t resume_from = 0;
    if (resume && buffer.GetSize() > start) {
      // Example: start 100 and size 400 give resume_from 300. The position moves to 400, and the
      // server is asked for byte 300 on.
      resume_from = buffer.GetSize() - start;
      const BramResult placed = buffer.SetPosition(buffer.GetSize());
      if (placed != BRAMRESULT_OK) return placed;
      if (!attempt.m_range_refused) {
        LogPrintf("DownloadURL> resuming download of %s at byte %llu", url.c_str(),
                  static_cast<unsigned long long>(resume_from));
      }
    }
    attempt =
        HttpFetchAttempt(parts, url, buffer, flags, callback, start, max_bytes, resume_from);
    if (attempt.m_result == BRAMRESULT_OK) {
      const std::uint64_t end = buffer.GetPosition();
      // Success leaves the position at the body's end, and any longer leftover is cut off.
      // Example: start 100, size 500 and a 250-byte body end at 350, so the buffer is cut from 500
      // to 350.
      if (buffer.GetSize() > end) return CutBuffer(buffer, end);
      return BRAMRESULT_OK;
    }
    if (attempt.m_range_refused) {
      // The leftover is no start the server can continue: fetch it whole,
      // in an attempt that does not count.
      resume = false;
      // Undoing the count cannot repeat. With resume now false, resume_from stays 0, so no later
      // attempt can report a refused range.
      --round;
    } else if (resume) {
      // What arrived stays, for the next attempt to continue from.
      if (attempt.m_final) break;
      // A resumed download keeps its partial bytes even when a final failure or a cancel ends it.
      if (callback != nullptr && callback->IsCancelled()) break;
      continue;
    }
    // Without resume, and after a refused range, the buffer returns to the call's start so the
    // next attempt writes the body from there.
    const BramResult rewound = CutBuffer(buffer, start);
    if (rewound != BRAMRESULT_OK) return rewound;
    if (attempt.m_range_refused) continue;
    if (attempt.m_final) break;
    if (callback != nullptr && callback->IsCancelled()) break;
  }
  return attempt.m_result;
}

BramResult DownloadFtp(const BramURLParts& parts, BramDataBuffer& buffer,
                       DownloadURLCallback* callback, std::uint64_t max_bytes) {
  BramFTP ftp;
  BramResult result = BRAMRESULT_OK;
  for (int round = 0; round < DOWNLOAD_URL_ATTEMPTS; ++round) {
    if (round > 0) PauseBeforeRetry();
    result = ftp.Open(parts.m_host, parts.m_user, parts.m_password, BRAMFTP_FLAG_PASSIVE,
                      EffectivePort(parts));
    if (result != BRAMRESULT_OK) {
      // A failed Open is retried without asking the callback; only a timed-out Open ends the loop.
      if (ftp.TimedOut()) break;
      continue;
    }
    result = ftp.GetFileAtPath(parts.m_path, buffer, callback, max_bytes);
    // An over-limit file or a timeout would only happen again, so it ends the loop just as success
    // does.
    if (result == BRAMRESULT_OK || ftp.ExceededLimit() || ftp.TimedOut()) break;
    if (callback != nullptr && callback->IsCancelled()) break;
  }
  return result;
}

}  // namespace

BramResult DownloadURL(const std::string& url, BramDataBuffer& buffer, std::int32_t flags,
                       DownloadURLCallback* callback, std::uint64_t max_bytes) {
  BramURLParts parts;
  Service service = Service::NONE;
  const BramResult dispatched = Dispatch(url, &parts, &service);
  if (dispatched != BRAMRESULT_OK) return dispatched;
  if (service == Service::FTP) return DownloadFtp(parts, buffer, callback, max_bytes);
  return DownloadHttp(parts, url, buffer, flags, callback, max_bytes);
}

BramResult GetURLSize(const std::string& url, std::uint64_t* size) {
  *size = 0;
  BramURLParts parts;
  Service service = Service::NONE;
  const BramResult dispatched = Dispatch(url, &parts, &service);
  if (dispatched != BRAMRESULT_OK) return dispatched;

  BramResult result = BRAMRESULT_OK;
  if (service == Service::HTTP) {
    for (int round = 0; round < GET_URL_SIZE_HTTP_ATTEMPTS; ++round) {
      if (round > 0) PauseBeforeRetry();
      const InetAttempt attempt = HttpSizeAttempt(parts, url, size);
      result = attempt.m_result;
      // HTTP rounds stop on success or on a final attempt, such as a 404, which IsPermanentStatus
      // marks final.
      if (result == BRAMRESULT_OK || attempt.m_final) break;
    }
    return result;
  }
  BramFTP ftp;
  // FTP rounds retry every failure, of Open or of the size query, with no timeout check.
  for (int round = 0; round < GET_URL_SIZE_FTP_ATTEMPTS; ++round) {
    if (round > 0) PauseBeforeRetry();
    result = ftp.Open(parts.m_host, parts.m_user, parts.m_password, BRAMFTP_FLAG_PASSIVE,
                      EffectivePort(parts));
    if (result == BRAMRESULT_OK) result = ftp.GetFileSize(parts.m_path, size);
    if (result == BRAMRESULT_OK) break;
  }
  return result;
}
