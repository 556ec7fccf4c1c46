#include "delta/suffix_diff_encode.h"

#include <divsufsort.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "delta/digest_md5.h"
#include "delta/suffix_diff_format.h"
#include "foundation/paths.h"

namespace BramPatch {

namespace {

// One run of the control stream with its old position made absolute; the
// seeks are worked out when the runs of all workers are joined.
struct Run {
  std::uint64_t m_diffLength;
  std::uint64_t m_extraLength;
  std::uint64_t m_oldStart;
};

struct Streams {
  std::vector<Run> m_runs;
  std::string m_difference;
  std::string m_extra;
};

std::size_t MatchLength(const std::uint8_t* a, std::size_t a_size, const std::uint8_t* b,
                        std::size_t b_size) {
  const std::size_t limit = std::min(a_size, b_size);
  std::size_t i = 0;
  while (i + 8 <= limit) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return i + static_cast<std::size_t>(__builtin_ctzll(x ^ y) / 8);
    i += 8;
  }
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

// The longest match of neu[0..neu_size) among the old file's suffixes, by
// binary search in the suffix array. Every suffix between two others shares
// at least the shorter of their common prefixes with the pattern, so each
// step compares from there on. REQUIRES: old_size > 0.
std::size_t Search(const saidx_t* sa, const std::uint32_t* buckets, const std::uint8_t* old,
                   std::size_t old_size, const std::uint8_t* neu, std::size_t neu_size,
                   std::size_t* pos) {
  std::size_t st = 0;
  std::size_t en = old_size - 1;
  if (neu_size >= 2) {
    // Start among the suffixes that share the first two bytes, if any.
    const std::size_t key = std::size_t{neu[0]} << 8 | neu[1];
    if (buckets[key + 1] > buckets[key]) {
      st = buckets[key];
      en = buckets[key + 1] - 1;
    }
  }
  auto common_at = [&](std::size_t index, std::size_t skip) {
    const std::size_t at = static_cast<std::size_t>(sa[index]);
    return skip + MatchLength(old + at + skip, old_size - at - skip, neu + skip, neu_size - skip);
  };
  std::size_t st_common = common_at(st, 0);
  std::size_t en_common = common_at(en, 0);
  while (en - st >= 2) {
    const std::size_t x = st + (en - st) / 2;
    const std::size_t at = static_cast<std::size_t>(sa[x]);
    const std::size_t common = common_at(x, std::min(st_common, en_common));
    const bool less =
        common < neu_size && (at + common == old_size || old[at + common] < neu[common]);
    if (less) {
      st = x;
      st_common = common;
    } else {
      en = x;
      en_common = common;
    }
  }
  if (st_common > en_common) {
    *pos = static_cast<std::size_t>(sa[st]);
    return st_common;
  }
  *pos = static_cast<std::size_t>(sa[en]);
  return en_common;
}

// buckets[k], for each two-byte string k (first byte high), is the first
// index of the suffix array whose suffix is not less than k; 65537 entries.
std::vector<std::uint32_t> TwoByteBuckets(const saidx_t* sa, const std::uint8_t* old,
                                          std::size_t old_size) {
  std::vector<std::uint32_t> buckets(65537, static_cast<std::uint32_t>(old_size));
  std::size_t at = 0;
  for (std::size_t key = 0; key < 65536; ++key) {
    const std::uint8_t pattern[2] = {static_cast<std::uint8_t>(key >> 8),
                                     static_cast<std::uint8_t>(key)};
    auto less = [&](std::size_t index) {
      const std::size_t p = static_cast<std::size_t>(sa[index]);
      const std::size_t n = std::min<std::size_t>(2, old_size - p);
      const int c = std::memcmp(old + p, pattern, n);
      return c < 0 || (c == 0 && n < 2);
    };
    // Keys ascend, so each lower bound starts from the previous one.
    std::size_t lo = at;
    std::size_t hi = old_size;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (less(mid)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    buckets[key] = static_cast<std::uint32_t>(lo);
    at = lo;
  }
  return buckets;
}

// The bsdiff scan over neu[begin..end): finds an approximate match for each
// stretch of the new data and emits runs. A worker sees the new data only up
// to `end`, so workers over neighbouring ranges never overlap.
void Scan(const saidx_t* sa, const std::uint32_t* buckets, const std::uint8_t* old,
          std::size_t old_size, const std::uint8_t* neu, std::size_t begin, std::size_t end,
          Streams* out) {
  using Index = std::ptrdiff_t;
  const Index oldsize = static_cast<Index>(old_size);
  const Index newsize = static_cast<Index>(end);
  Index scan = static_cast<Index>(begin);
  Index len = 0;
  Index pos = 0;
  Index lastscan = scan;
  Index lastpos = 0;
  Index lastoffset = 0;
  while (scan < newsize) {
    Index oldscore = 0;
    Index scsc;
    for (scsc = scan += len; scan < newsize; ++scan) {
      std::size_t found = 0;
      len = oldsize == 0
                ? 0
                : static_cast<Index>(Search(sa, buckets, old, old_size, neu + scan,
                                            static_cast<std::size_t>(newsize - scan), &found));
      pos = static_cast<Index>(found);
      for (; scsc < scan + len; ++scsc) {
        if (scsc + lastoffset < oldsize && old[scsc + lastoffset] == neu[scsc]) ++oldscore;
      }
      if ((len == oldscore && len != 0) || len > oldscore + 8) break;
      if (scan + lastoffset < oldsize && old[scan + lastoffset] == neu[scan]) --oldscore;
    }
    if (len == oldscore && scan != newsize) continue;

    // Extend the previous match forwards and this one backwards while at
    // least half of the bytes agree.
    Index lenf = 0;
    {
      Index s = 0;
      Index best = 0;
      for (Index i = 0; lastscan + i < scan && lastpos + i < oldsize;) {
        if (old[lastpos + i] == neu[lastscan + i]) ++s;
        ++i;
        if (s * 2 - i > best * 2 - lenf) {
          best = s;
          lenf = i;
        }
      }
    }
    Index lenb = 0;
    if (scan < newsize) {
      Index s = 0;
      Index best = 0;
      for (Index i = 1; scan >= lastscan + i && pos >= i; ++i) {
        if (old[pos - i] == neu[scan - i]) ++s;
        if (s * 2 - i > best * 2 - lenb) {
          best = s;
          lenb = i;
        }
      }
    }
    if (lastscan + lenf > scan - lenb) {
      const Index overlap = (lastscan + lenf) - (scan - lenb);
      Index s = 0;
      Index best = 0;
      Index lens = 0;
      for (Index i = 0; i < overlap; ++i) {
        if (neu[lastscan + lenf - overlap + i] == old[lastpos + lenf - overlap + i]) ++s;
        if (neu[scan - lenb + i] == old[pos - lenb + i]) --s;
        if (s > best) {
          best = s;
          lens = i + 1;
        }
      }
      lenf += lens - overlap;
      lenb -= lens;
    }

    const std::size_t diff_at = out->m_difference.size();
    out->m_difference.resize(diff_at + static_cast<std::size_t>(lenf));
    char* diff = out->m_difference.data() + diff_at;
    for (Index i = 0; i < lenf; ++i) {
      diff[i] = static_cast<char>(neu[lastscan + i] - old[lastpos + i]);
    }
    const Index extra_length = (scan - lenb) - (lastscan + lenf);
    out->m_extra.append(reinterpret_cast<const char*>(neu + lastscan + lenf),
                        static_cast<std::size_t>(extra_length));
    out->m_runs.push_back({static_cast<std::uint64_t>(lenf),
                           static_cast<std::uint64_t>(extra_length),
                           static_cast<std::uint64_t>(lastpos)});
    lastscan = scan - lenb;
    lastpos = pos - lenb;
    lastoffset = pos - scan;
  }
}

void Put64(std::string* out, std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  out->append(bytes, 8);
}

std::string ControlStream(const std::vector<Run>& runs) {
  std::string control;
  control.reserve(runs.size() * SUFFIX_DIFF_CONTROL_RECORD);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Run& run = runs[i];
    const std::uint64_t next_old =
        i + 1 < runs.size() ? runs[i + 1].m_oldStart : run.m_oldStart + run.m_diffLength;
    Put64(&control, run.m_diffLength);
    Put64(&control, run.m_extraLength);
    Put64(&control, next_old - (run.m_oldStart + run.m_diffLength));  // two's complement seek
  }
  return control;
}

// Compresses the concatenation of `pieces` into one zstd frame.
bool Compress(const std::vector<const std::string*>& pieces, const SuffixDiffOptions& options,
              std::string* out, std::string* error) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (context == nullptr) {
    *error = "out of memory for zstd";
    return false;
  }
  std::uint64_t total = 0;
  for (const std::string* piece : pieces) total += piece->size();
  const int window_log = std::min(options.m_windowLog, SUFFIX_DIFF_MAX_WINDOW_LOG);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, options.m_level);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, window_log);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1);
  // Level 19's tables grow to 2^24 entries (64 MiB each) for large streams;
  // differences and code find their matches with 2^21 as well, at an eighth
  // of the memory and faster.
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_chainLog, 21);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_hashLog, 21);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, 1);
  ZSTD_CCtx_setPledgedSrcSize(context.get(), total);
  out->clear();
  std::vector<char> buffer(ZSTD_CStreamOutSize());
  for (std::size_t i = 0; i <= pieces.size(); ++i) {
    const bool last = i == pieces.size();
    ZSTD_inBuffer in{last ? nullptr : pieces[i]->data(), last ? 0 : pieces[i]->size(), 0};
    const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
    for (;;) {
      ZSTD_outBuffer piece_out{buffer.data(), buffer.size(), 0};
      const std::size_t left = ZSTD_compressStream2(context.get(), &piece_out, &in, mode);
      if (ZSTD_isError(left)) {
        *error = std::string("zstd: ") + ZSTD_getErrorName(left);
        return false;
      }
      out->append(buffer.data(), piece_out.pos);
      if (last ? left == 0 : in.pos == in.size) break;
    }
  }
  return true;
}

Md5Digest DigestOf(const std::uint8_t* bytes, std::size_t size) {
  DigestMd5 md5;
  md5.Update(bytes, size);
  Md5Digest digest{};
  ParseMd5DigestText(md5.FinishText(), &digest);
  return digest;
}

std::string Native(std::string path) {
  NormalizeSeparators(path);
  return path;
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error) {
  std::FILE* file = std::fopen(Native(path).c_str(), "rb");
  bool ok = file != nullptr && std::fseek(file, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(file) : -1;
  ok = ok && size >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
  if (ok) {
    bytes->resize(static_cast<std::size_t>(size));
    ok = std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
  }
  if (file != nullptr) std::fclose(file);
  if (!ok) *error = "cannot read " + path;
  return ok;
}

}  // namespace

std::uint64_t SuffixDiffEncodeMemory(std::uint64_t old_size, std::uint64_t new_size,
                                     const SuffixDiffOptions& options) {
  // Search: old, new, the suffix array (4 bytes a byte), the difference and
  // extra streams (together at most the new size) and the runs. Compression
  // happens after the suffix array and the files are freed (when the
  // encoder read them itself): one zstd context per stream
  // with its window (at most the stream's size) and tables.
  const std::uint64_t search = old_size * 5 + new_size * 2 + new_size / 4;
  const std::uint64_t window = std::min<std::uint64_t>(new_size, 1ull << options.m_windowLog);
  const std::uint64_t contexts =
      static_cast<std::uint64_t>(std::max(1, std::min(options.m_threads, 2))) *
      (window * 2 + (96ull << 20));
  const std::uint64_t compress = new_size * 2 + contexts;
  return std::max(search, compress);
}

namespace {

bool Encode(const std::uint8_t* old, std::size_t old_size, const std::uint8_t* neu,
            std::size_t new_size, const SuffixDiffOptions& options, std::string* diff,
            std::string* error, const std::function<void()>& release_inputs) {
  if (old_size > SUFFIX_DIFF_MAX_SOURCE) {
    *error = "the old file is too large for a suffix diff";
    return false;
  }
  const int threads = std::max(1, options.m_threads);
  std::vector<Streams> parts(static_cast<std::size_t>(std::min<std::size_t>(
      static_cast<std::size_t>(threads), std::max<std::size_t>(1, new_size >> 20))));
  try {
    std::unique_ptr<saidx_t[]> sa(new saidx_t[std::max<std::size_t>(old_size, 1)]);
    if (old_size > 0 && divsufsort(old, sa.get(), static_cast<saidx_t>(old_size)) != 0) {
      *error = "the suffix sort failed";
      return false;
    }
    // Each worker scans its own stretch of the new file against the whole
    // old file; their runs are joined in order.
    const std::vector<std::uint32_t> buckets =
        old_size > 0 ? TwoByteBuckets(sa.get(), old, old_size) : std::vector<std::uint32_t>();
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::size_t begin = new_size * i / parts.size();
      const std::size_t end = new_size * (i + 1) / parts.size();
      workers.emplace_back([&, i, begin, end] {
        Scan(sa.get(), buckets.data(), old, old_size, neu, begin, end, &parts[i]);
      });
    }
    for (std::thread& worker : workers) worker.join();
  } catch (const std::bad_alloc&) {
    *error = "out of memory for the suffix array";
    return false;
  }

  std::vector<Run> runs;
  std::vector<const std::string*> differences;
  std::vector<const std::string*> extras;
  for (Streams& part : parts) {
    runs.insert(runs.end(), part.m_runs.begin(), part.m_runs.end());
    part.m_runs = {};
    differences.push_back(&part.m_difference);
    extras.push_back(&part.m_extra);
  }
  const std::string control = ControlStream(runs);
  runs = {};

  SuffixDiffHeader header;
  header.m_sourceSize = old_size;
  header.m_targetSize = new_size;
  header.m_sourceMd5 = DigestOf(old, old_size);
  header.m_targetMd5 = DigestOf(neu, new_size);
  header.m_control.m_raw = control.size();
  for (const Streams& part : parts) {
    header.m_difference.m_raw += part.m_difference.size();
    header.m_extra.m_raw += part.m_extra.size();
  }
  // The caller's copies of the files are not needed any more.
  if (release_inputs) release_inputs();

  std::string packed[3];
  std::string errors[3];
  bool ok[3] = {false, false, false};
  const std::vector<const std::string*> raw[3] = {{&control}, differences, extras};
  // The difference stream is the big one: it gets a thread of its own.
  std::thread difference_worker;
  if (threads > 1) {
    difference_worker =
        std::thread([&] { ok[1] = Compress(raw[1], options, &packed[1], &errors[1]); });
  } else {
    ok[1] = Compress(raw[1], options, &packed[1], &errors[1]);
  }
  ok[0] = Compress(raw[0], options, &packed[0], &errors[0]);
  ok[2] = Compress(raw[2], options, &packed[2], &errors[2]);
  if (difference_worker.joinable()) difference_worker.join();
  for (int i = 0; i < 3; ++i) {
    if (!ok[i]) {
      *error = errors[i];
      return false;
    }
  }
  header.m_control.m_compressed = packed[0].size();
  header.m_difference.m_compressed = packed[1].size();
  header.m_extra.m_compressed = packed[2].size();
  *diff = EncodeSuffixDiffHeader(header);
  for (const std::string& stream : packed) *diff += stream;
  return true;
}

}  // namespace

bool EncodeSuffixDiff(const std::uint8_t* old, std::size_t old_size, const std::uint8_t* neu,
                      std::size_t new_size, const SuffixDiffOptions& options, std::string* diff,
                      std::string* error) {
  return Encode(old, old_size, neu, new_size, options, diff, error, nullptr);
}

bool MakeSuffixDiffFile(const std::string& old_path, const std::string& new_path,
                        const std::string& diff_path, const SuffixDiffOptions& options,
                        std::string* error) {
  std::vector<std::uint8_t> old_bytes;
  std::vector<std::uint8_t> new_bytes;
  if (!ReadWholeFile(old_path, &old_bytes, error) || !ReadWholeFile(new_path, &new_bytes, error)) {
    return false;
  }
  std::string diff;
  if (!Encode(old_bytes.data(), old_bytes.size(), new_bytes.data(), new_bytes.size(), options,
              &diff, error, [&] {
                old_bytes = {};
                new_bytes = {};
              })) {
    return false;
  }
  const std::string native = Native(diff_path);
  std::FILE* file = std::fopen(native.c_str(), "wb");
  bool ok = file != nullptr && std::fwrite(diff.data(), 1, diff.size(), file) == diff.size();
  if (file != nullptr) ok = std::fclose(file) == 0 && ok;
  if (!ok) {
    std::remove(native.c_str());
    *error = "cannot write " + diff_path;
  }
  return ok;
}

}  // namespace BramPatch
