/*
 * Builds a package file from an executable and a list of patch archives. Every input is validated
 * and measured first, then the layout is computed. It holds the image (the executable up to any
 * package it already carries), zero padding to PACKAGE_ALIGNMENT, the header, the archives back to
 * back, an optional zeroed signature block, then the record table. Bytes go to "<output>.partial",
 * which is signed when a key is given, gets the executable's permissions and is then moved over
 * the output path; on any failure the partial file is deleted.
 */
#include "engine/package_writer.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "engine/archive_reader.h"
#include "engine/package_reader.h"
#include "engine/package_signature.h"
#include "foundation/paths.h"
#include "kit/copy_data.h"
#include "kit/data_buffer_file.h"
#include "platform/replace_file.h"

namespace BramPatch {

namespace {

bool WriteBytes(BramDataBufferFile& out, const std::string& bytes) {
  return out.WriteData(bytes.data(), static_cast<std::uint32_t>(bytes.size())) == BRAMRESULT_OK;
}

// Copies only the first `count` bytes of `path`, and fails when the file is shorter than that.
bool CopyFileInto(BramDataBufferFile& out, const std::string& path, std::uint64_t count) {
  BramDataBufferFile in(path, BRAMFILE_MODE_READ);
  return in.IsOpen() && in.GetSize() >= count &&
         BramUtil::CopyData(out, in, count) == BRAMRESULT_OK;
}

}  // namespace

bool WritePackage(const std::string& executable_path, const std::vector<PackageInput>& inputs,
                  const std::string& output_path, std::string* error,
                  const ReleaseSecretKey* sign_key) {
  if (inputs.empty()) {
    *error = "a package needs at least one archive";
    return false;
  }
  std::set<std::string> sources;
  std::vector<std::uint64_t> lengths;
  for (const PackageInput& input : inputs) {
    if (!CheckPackageRecordTexts(input.m_record, error)) return false;
    // A set rejects a second record for one source build, since the reader looks records up by
    // source build.
    if (!sources.insert(input.m_record.m_sourceVersion).second) {
      *error = "two archives for source build " + input.m_record.m_sourceVersion;
      return false;
    }
    // Opening the archive confirms that it reads as a patch archive, and the reader's error
    // becomes the refusal text.
    PatchArchiveReader reader;
    if (!reader.Open(input.m_archivePath)) {
      *error = reader.GetError();
      return false;
    }
    std::uint64_t length = 0;
    if (QueryFileSize(input.m_archivePath, &length) != BRAMRESULT_OK) {
      *error = "cannot read " + input.m_archivePath;
      return false;
    }
    lengths.push_back(length);
  }

  // The image: the whole executable, or what lies before a package it holds.
  std::uint64_t image = 0;
  if (QueryFileSize(executable_path, &image) != BRAMRESULT_OK) {
    *error = "cannot read " + executable_path;
    return false;
  }
  if (!BramDataBufferFile(executable_path, BRAMFILE_MODE_READ).IsOpen()) {
    *error = "cannot read " + executable_path;
    return false;
  }
  PatchPackage existing;
  // A package already inside the executable is dropped: the image ends at its header offset, so
  // repackaging keeps only the original image.
  if (existing.OpenPackage(executable_path) == BRAMRESULT_OK) image = existing.GetHeaderOffset();

  // Rounds up to the next multiple of the alignment: a 10000-byte image with alignment 4096 gives
  // 12288, and an aligned image stays where it ends.
  const std::uint64_t header_offset =
      (image + PACKAGE_ALIGNMENT - 1) / PACKAGE_ALIGNMENT * PACKAGE_ALIGNMENT;
  std::vector<PackageRecord> records;
  std::uint64_t offset = header_offset + PACKAGE_HEADER_SIZE;
  for (size_t i = 0; i < inputs.size(); ++i) {
    PackageRecord record = inputs[i].m_record;
    record.m_archiveOffset = offset;
    record.m_archiveLength = lengths[i];
    offset += lengths[i];
    records.push_back(record);
  }
  PackageHeader header;
  header.m_recordCount = static_cast<std::uint32_t>(records.size());
  // A signed package keeps its signature block between the archives and the
  // table, where the reader never looks.
  const std::uint64_t block = offset;
  if (sign_key != nullptr) offset += PACKAGE_SIGNATURE_SIZE;
  header.m_tableOffset = offset;
  // The table comes last, so the total is its offset plus one record size per record.
  const std::uint64_t total = offset + std::uint64_t{PACKAGE_RECORD_SIZE} * records.size();
  // The header stores the total in 32 bits, so anything above 0xFFFFFFFF bytes is refused before a
  // byte is written.
  if (total > 0xFFFFFFFFu) {
    *error = "the package would be " + std::to_string(total) +
             " bytes; its header holds sizes below 4 GiB";
    return false;
  }
  header.m_totalSize = static_cast<std::uint32_t>(total);

  std::string target = output_path;
  NormalizeSeparators(target);
  const std::string partial = target + ".partial";
  bool ok;
  {
    // Scoped so that `out` is destroyed before the partial file is signed, given permissions and
    // moved.
    BramDataBufferFile out(partial, BRAMFILE_MODE_CREATE);
    ok = out.IsOpen() && CopyFileInto(out, executable_path, image) &&
         WriteBytes(out, std::string(header_offset - image, '\0')) &&
         WriteBytes(out, EncodePackageHeader(header));
    for (size_t i = 0; ok && i < inputs.size(); ++i) {
      ok = CopyFileInto(out, inputs[i].m_archivePath, lengths[i]);
    }
    if (ok && sign_key != nullptr) ok = WriteBytes(out, std::string(offset - block, '\0'));
    for (size_t i = 0; ok && i < records.size(); ++i) {
      ok = WriteBytes(out, EncodePackageRecord(records[i]));
    }
    // The final size must equal the header's total, which catches any layout or copy mismatch.
    ok = ok && out.GetSize() == total;
  }
  std::string reason;
  if (ok && sign_key != nullptr && !SignPackageFile(partial, header_offset, *sign_key, &reason)) {
    DeletePath(partial);
    *error = reason;
    return false;
  }
  std::error_code ec;
  // A permission error is only recorded in ec and does not stop the write.
  if (ok) {
    std::filesystem::permissions(partial,
                                 std::filesystem::status(executable_path, ec).permissions(), ec);
  }
  // Writing beside the target and replacing it last lets the output path be the executable itself,
  // as when a package is repackaged.
  if (!ok || !ReplaceFileAtomically(partial, target)) {
    DeletePath(partial);
    *error = "cannot write " + output_path;
    return false;
  }
  return true;
}

}  // namespace BramPatch
