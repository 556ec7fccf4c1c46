/*
 * Finds the patch package appended to the running executable, checks it against the installation's
 * trusted keys and applies its chain of patches. DetectLocalPackage opens the package and finds
 * the installation, from the registry or from the user through the view. It asks the package which
 * builds apply to that root and, when any do, resets the options to local mode with those builds
 * as candidates. RunLocalMode later checks trust, then steps from build to build through
 * ApplyLocalStep, which extracts each step's archive into the temporary directory and hands it to
 * the installer. State passes between them through the versions and candidate builds held in
 * PatchOptions.
 */
#include "run/local_mode.h"

#include "engine/package_reader.h"
#include "engine/package_signature.h"
#include "engine/patch_options.h"
#include "engine/temp_directory.h"
#include "foundation/paths.h"
#include "online/download_mode.h"
#include "run/environment_checks.h"
#include "run/install_locator.h"
#include "run/patch_messaging.h"
#include "run/patch_view.h"
#include "text/message_format.h"
#include "text/message_ids.h"
#include "text/messages.h"
#include "text/text_kind.h"

namespace BramPatch {
namespace {

// Posted only when the registry was consulted and gave no path, just before the user is asked.
constexpr const char* INSTALL_PATH_UNKNOWN =
    "Unable to determine Kestro installation path. Requesting user to specify installation "
    "location.\n";
constexpr const char* INSTALL_CHOICE_CANCELLED =
    "Unable to determine installation location. Aborted patching at user's request.";

// The package is the patcher's own: its records name these.
constexpr const char* PRODUCT_KEY = "KestroSimulator";
constexpr const char* PRODUCT_CLASS = "Kestro";

// Posted as a secondary line when the installation trusts no key, and the run then goes on.
constexpr const char* LOCAL_UNSIGNED_TEXT =
    "This installation trusts no release key: the package's patches are not checked for a "
    "signature.";

}  // namespace

PatchPackage& GetLocalPackage() {
  // The object is never deleted, so the reference stays valid for any caller until the process
  // exits, whatever order static objects are destroyed in.
  static PatchPackage* package = new PatchPackage;  // lives until the process ends
  return *package;
}

bool DetectLocalPackage(const std::string& executablePath, bool useRegistry, PatchOptions& options,
                        PatchPackage& package) {
  const BramResult opened = package.OpenPackage(executablePath);
  // BRAMRESULT_UNSUPPORTED ends detection without any text; any other failure posts the read
  // error.
  if (opened == BRAMRESULT_UNSUPPORTED) return false;  // this build carries no package
  if (opened != BRAMRESULT_OK) {
    PostText(TEXT_KIND_ERROR, LoadMessage(MSG_FILE_ERROR_READING_PATCH));
    return false;
  }
  // The view may be null, and every use of it is guarded. Without a view the user cannot be asked,
  // which ends detection the same way as a cancelled choice.
  PatchView* view = GetCurrentView();
  if (view) view->EnableBrowse(true);

  // When useRegistry is false the lookup and its error line are skipped and the user is asked
  // directly.
  std::string candidate = useRegistry ? FindInstallPath(PRODUCT_KEY, PRODUCT_CLASS) : "";
  if (candidate.empty()) {
    if (useRegistry) PostText(TEXT_KIND_ERROR, INSTALL_PATH_UNKNOWN);
    std::optional<std::string> chosen = view ? BrowseInstallPath(*view) : std::nullopt;
    if (!chosen) {
      PostText(TEXT_KIND_ERROR, INSTALL_CHOICE_CANCELLED);
      return false;
    }
    candidate = *chosen;
    options.SetInstallPath(candidate);
  }

  // The package is asked only when the root has bin/Launcher.exe. Separators are normalised after
  // joining, so the checked path and the root use one form.
  std::string launcher = JoinPath(candidate, "bin/Launcher.exe");
  NormalizeSeparators(launcher);
  if (FileExists(launcher)) {
    std::string root = candidate;
    NormalizeSeparators(root);
    const std::vector<std::string> versions = package.FindApplicableVersions(root);
    if (!versions.empty()) {
      // Current, next, final and repair are all reset. With current cleared, GetCurrentVersion
      // takes the first candidate build, which the test shows as "Current version: 100."
      options.SetCurrentVersion("");
      options.SetNextVersion("");
      options.SetFinalVersion("");
      options.SetRepair(false);
      options.SetLocal(true);
      for (const std::string& version : versions) options.AddCandidateBuild(version);
      PostText(TEXT_KIND_NORMAL, LoadMessage(MSG_READY_LOCAL_PATCH));
      if (view) view->EnableApplyUpdate(true);
      const std::string& current = options.GetCurrentVersion();
      if (!current.empty()) {
        PostText(TEXT_KIND_NORMAL, FormatMessageText(LoadMessage(MSG_CURRENT_VERSION), {current}));
      }
      PostText(TEXT_KIND_NORMAL, "");
      return true;
    }
  }
  // Nothing is applicable any more, whatever an earlier detection chose:
  // "Apply Update" would start a run that can only fail.
  PostText(TEXT_KIND_ERROR, LoadMessage(MSG_PATCH_NOT_APPLICABLE));
  options.SetLocal(false);
  if (view) view->EnableApplyUpdate(false);
  return false;
}

bool CheckLocalPackageTrust(const PatchOptions& options, PatchPackage& package) {
  std::vector<ReleasePublicKey> keys;
  // If the keys cannot be loaded the run is refused, and no line is posted here.
  if (!LoadTrustedKeys(options.GetInstallPath(), &keys)) return false;
  if (keys.empty()) {
    PostText(TEXT_KIND_SECONDARY, LOCAL_UNSIGNED_TEXT);
    return true;
  }
  // An empty reason means the signature was accepted; otherwise the reason is posted in the
  // refusal line.
  const std::string why = CheckPackageSignature(package, keys);
  if (why.empty()) return true;
  PostText(TEXT_KIND_ERROR, "The patch package in " + package.GetPath() + " is refused: " + why +
                                ". Nothing was installed.");
  return false;
}

bool RunLocalMode(PatchOptions& options, PatchPackage& package, PatchInstaller& installer) {
  if (!CheckLocalPackageTrust(options, package)) return false;
  // After detection the final version is empty, so the loop usually ends only when the package has
  // no further target. For example, 100→101 and 101→102 apply, then 102 has no target and "no more
  // patches" ends the loop. With final set to "101", the loop stops after one step without that
  // line.
  while (options.GetCurrentVersion() != options.GetFinalVersion()) {
    std::string next = package.GetTargetVersion(options.GetCurrentVersion());
    if (next.empty()) {
      // The getter takes the next candidate build as the current version.
      options.SetCurrentVersion("");
      options.SetNextVersion("");
      next = package.GetTargetVersion(options.GetCurrentVersion());
      if (next.empty()) {
        PostText(TEXT_KIND_NORMAL, LoadMessage(MSG_NO_MORE_PATCHES_FOR_BUILD));
        break;
      }
    }
    options.SetNextVersion(next);
    const std::string current = options.GetCurrentVersion();
    PostText(TEXT_KIND_NORMAL,
             FormatMessageText(LoadMessage(MSG_PATCHING_FROM_TO), {current, next}));
    // A failed step returns at once, skipping the rebuild and leaving the next version set.
    PostStepStarted(current, next);
    if (!ApplyLocalStep(options, package, installer)) return false;
    // Current moves on only after its step has been installed.
    options.SetCurrentVersion(next);
  }
  options.SetNextVersion("");
  // The rebuild runs once per completed run, even when the loop applied no step.
  installer.RebuildAssetDatabase();
  return true;
}

bool ApplyLocalStep(PatchOptions& options, PatchPackage& package, PatchInstaller& installer) {
  const std::string temp = TemporaryDirectory();
  // A TEMP that points below a plain file makes this fail before any extraction.
  if (!MakeDirectory(temp)) {
    PostText(TEXT_KIND_ERROR, LoadMessage(MSG_CANNOT_CREATE_TEMP_FILE));
    return false;
  }
  // The archive is named after the patch, for example "100_to_101.zip", and stays in the temporary
  // directory after installing.
  const std::string archive = JoinPath(temp, options.GetPatchName() + ".zip");
  if (package.ExtractArchive(options.GetCurrentVersion(), archive) != BRAMRESULT_OK) {
    PostText(TEXT_KIND_ERROR, LoadMessage(MSG_CANNOT_EXTRACT_PATCH_DATA));
    return false;
  }
  // An installer failure returns false without posting a text here; PostPatchInstalled is reached
  // only on success.
  if (installer.InstallPatchArchive(archive) != BRAMRESULT_OK) return false;
  PostPatchInstalled();
  return true;
}

}  // namespace BramPatch
