#pragma once

// The file-operation engine: copies a file or a whole folder tree and renames, keeping the text
// and code of its latest failure for the caller to log. It writes no log lines itself.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {
class StopToken;
}
namespace exec {
class KnownContents;
}

/// What a comparison that found a destination equal to its source learnt of its content, for
/// the run's record: the hash of its bytes with its stamp (and its source's, when that can
/// vouch), where no earlier record told it.
struct ContentNote {
    std::string hash;
    std::string stamp;         // stamp_text() of the destination
    std::string source_stamp;  // settled_stamp_text() of the source, or empty
    /// No record tells it yet: the run is to record it.
    bool learnt = false;
};

/// Hears of every file a copy puts in place and every folder it makes, including those of a
/// whole folder tree copied at once.
class CopyObserver {
public:
    virtual ~CopyObserver() = default;
    /// `hash`: the content hash (ContentHash) of the bytes the copy wrote, when prepare_copy()
    /// asked for them to be heard.
    virtual void on_file_copied(const std::string& source, const std::string& destination,
                                const platform::CopyOutcome& outcome, const std::string& hash) = 0;
    /// Asked before each copy: whether it is to be staged (CopyOutcome::stage, temp_prefix)
    /// and its bytes hashed (true).
    virtual bool prepare_copy(platform::CopyOutcome& outcome) {
        (void)outcome;
        return false;
    }
    virtual void on_folder_created(const std::string& path) = 0;
    /// A file of a folder copied as a whole was left alone: it equals its source. `note`: what
    /// the comparison learnt of its content.
    virtual void on_file_skipped(const std::string& source, const std::string& destination,
                                 std::uint64_t bytes, const ContentNote& note) {
        (void)source;
        (void)destination;
        (void)bytes;
        (void)note;
    }
    /// The name under which the file that a copy onto `destination` replaces is to be kept
    /// (see platform::CopyOutcome::keep_as); asked only when a file is replaced; empty keeps
    /// nothing.
    virtual std::string keep_name(const std::string& destination) {
        (void)destination;
        return std::string();
    }
};

/// Which destinations a copy leaves alone because they already equal their source. Both ways
/// compare the bytes of files of one size: size and time alone would leave changed files
/// behind wherever a release gives all its files one time. The first takes the word of an
/// earlier run's record (KnownContents) for a file that was not touched since; the second
/// reads both files whatever the records say.
enum class SkipUnchanged {
    never,          // every file is copied
    size_and_time,  // --skip-unchanged
    content,        // --checksum
};

class CFileOpEngine {
public:
    /// An engine that works through `system`.
    explicit CFileOpEngine(platform::Platform& system) : system_(system) {}
    CFileOpEngine(const CFileOpEngine&) = delete;
    CFileOpEngine& operator=(const CFileOpEngine&) = delete;

    platform::Platform& system() const { return system_; }
    /// A copy in progress is abandoned when `stop` asks (nullptr: never).
    void set_stop_token(const platform::StopToken* stop) { stop_ = stop; }
    const platform::StopToken* stop_token() const { return stop_; }
    /// Who hears of the files and folders the copies make (nullptr: nobody).
    void set_observer(CopyObserver* observer) { observer_ = observer; }
    CopyObserver* observer() const { return observer_; }
    /// Whether copies leave a destination alone that equals its source (never, by default).
    void set_skip_unchanged(SkipUnchanged mode) { skip_unchanged_ = mode; }
    SkipUnchanged skip_unchanged() const { return skip_unchanged_; }
    /// What earlier runs know of the destinations' contents (nullptr: nothing). With it, a
    /// comparison that reads the files learns their hash and stamps (ContentNote).
    void set_known_contents(const exec::KnownContents* known) { known_ = known; }
    const exec::KnownContents* known_contents() const { return known_; }
    /// True when copies leave destinations alone and `destination` equals `source`, both
    /// regular files and two files, not one, of the same size and the same bytes. The source's
    /// permission bits and modification time are then given to the destination where they
    /// differ, as a copy would. A file that cannot be looked at counts as changed, so that its
    /// copy tells why. `bytes`, when given, receives the size.
    bool IsUnchanged(const std::string& source, const std::string& destination,
                     std::uint64_t* bytes = nullptr);
    /// How a destination compares with its source, skipping unchanged files.
    enum class Sameness { differs, same, attributes_only };
    /// IsUnchanged's look, telling a destination of the source's bytes whose attributes or
    /// time alone differ (attributes_only) apart; `from` and `to` receive the two stamps.
    /// A destination whose stamp is still the one an earlier run recorded is known by that
    /// record's hash: only the source is read, and not even that while its own stamp is still
    /// the recorded one. `note`, when given, receives what the look learnt (empty: nothing).
    Sameness Compare(const std::string& source, const std::string& destination,
                     std::uint64_t* bytes, platform::FileStamp* from, platform::FileStamp* to,
                     ContentNote* note = nullptr);

    /// Copies the file or folder `source` to `destination`. A folder copied into the folder that
    /// already holds it is a successful no-op. A folder's copy takes its whole tree, except the
    /// copy itself when the destination lies inside the source (the folders are told apart by
    /// identity, not by their names), and folders that lead back up into the tree.
    bool CopyPath(const std::string& source, const std::string& destination);
    /// Copies the file `source` to the file named `destination`, which is made or replaced.
    bool CopyFileAs(const std::string& source, const std::string& destination);
    /// CopyFileAs for a source that is given up: where the system can, the source's file
    /// itself becomes `destination` (see platform::CopyOutcome::give_source). The caller takes
    /// the source's name away once the copy is in place.
    bool GiveFileAs(const std::string& source, const std::string& destination);
    /// True when the source of the latest CopyPath() was a folder.
    bool LastCopyWasFolder() const { return last_copy_was_folder_; }
    /// Copies `source`, which a folder's listing showed as a file, into the existing folder
    /// `folder` as `destination`: CopyPath(source, folder) without a look at either first. A
    /// failure is told in CopyPath's words (a missing source or folder is looked at then).
    /// `destination_free`: the caller saw neither a file nor a link of that name a moment ago,
    /// so the copy does not look again (a name taken meanwhile fails the copy when it is put in
    /// place; it is never replaced).
    bool CopyListedFile(const std::string& source, const std::string& folder,
                        const std::string& destination, bool destination_free = false);
    /// Copies the symbolic link `source`, which a folder's listing showed, into the existing
    /// folder `folder` as the link `destination` with the same text (never followed).
    bool CopyListedLink(const std::string& source, const std::string& folder,
                        const std::string& destination);
    /// True when, skipping unchanged files, the destination is a link of the same text as the
    /// link `source`; `bytes` receives the text's length.
    bool IsUnchangedLink(const std::string& source, const std::string& destination,
                         std::uint64_t* bytes);
    /// Renames or moves `source` to `destination`, which must not exist.
    bool RenamePath(const std::string& source, const std::string& destination);

    /// The latest failure; a success leaves it as it is. "No error" and 0 before any failure.
    const std::string& ErrorText() const { return error_text_; }
    std::uint32_t ErrorCode() const { return error_code_; }
    /// True when the latest failure was the in-use condition.
    bool ErrorIsInUse() const;
    /// True when the latest failure was not found or path not found.
    bool ErrorIsNotFound() const;

    /// Records a failure that happened outside the engine, so that the next ErrorText() tells
    /// the real cause: the system's code and text, or a text of the program's own with code 0.
    void RecordError(std::uint32_t system_code);
    void RecordError(const std::string& own_text);
    /// Takes over a failure that another engine recorded (one that copied for this one), its
    /// text and code as they were.
    void TakeError(const std::string& text, std::uint32_t code);

private:
    struct FolderWalk;

    void CopyEntry(const std::string& source, const std::string& destination);
    void CopyFolder(const std::string& source, std::string destination);
    void CopyFolderContents(const std::vector<platform::DirEntry>& entries,
                            const std::string& folder, const std::string& destination,
                            FolderWalk& walk);
    void CopySubFolder(const std::string& folder, const std::string& destination, FolderWalk& walk);
    void NoteListingFailure(const std::string& folder, FolderWalk& walk);
    bool CopyTreeLink(const std::string& path, const std::string& folder,
                      const std::string& destination, platform::EntryKind kind, FolderWalk& walk);
    void CopyOneFile(const std::string& source, const std::string& destination);
    /// The copy of one file; false with the system's code when it failed.
    bool CopyFileData(const std::string& source, const std::string& destination,
                      std::uint32_t& code);
    bool CopyFileOnce(const std::string& source, const std::string& destination,
                      std::uint32_t& code);
    /// Raises the failure of a copy of one file with the system's `code`, in the engine's words.
    [[noreturn]] void RaiseCopyFailure(const std::string& source, const std::string& destination,
                                       std::uint32_t code);
    /// Raises what a copy of `source` into `destination` meets before it copies anything: a
    /// source or a destination that is missing, or that cannot be looked at.
    void CheckEntryPaths(const std::string& source, const std::string& destination, bool& special,
                         bool& source_folder, bool& destination_file);
    /// A file of a folder's tree: left alone when unchanged, else copied.
    void CopyTreeFile(const std::string& source, const std::string& destination);
    /// Whether an earlier run's record tells the destination's content (its stamp is still the
    /// recorded one); `equal` then receives whether the source holds it too.
    bool KnownEqual(const std::string& source, const std::string& destination,
                    const platform::FileStamp& from, const platform::FileStamp& to,
                    ContentNote* note, bool& equal);
    /// Hashes a destination just found equal to its source, for `note`.
    void LearnContent(const std::string& source, const std::string& destination,
                      const platform::FileStamp& from, const platform::FileStamp& to,
                      ContentNote& note);
    bool IsFolderOntoParent(const std::string& source, const std::string& destination);
    bool MakeFolder(const std::string& path);

    platform::Platform& system_;
    const platform::StopToken* stop_ = nullptr;
    CopyObserver* observer_ = nullptr;
    SkipUnchanged skip_unchanged_ = SkipUnchanged::never;
    const exec::KnownContents* known_ = nullptr;
    std::string error_text_ = "No error";
    std::uint32_t error_code_ = 0;
    bool last_copy_was_folder_ = false;
    /// The copy under way copies a link as a link.
    bool copying_link_ = false;
    /// The copy under way may make the source's file the copy.
    bool giving_source_ = false;
    /// The copy under way goes to a name seen free (CopyListedFile).
    bool destination_free_ = false;
};
