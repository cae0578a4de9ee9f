#pragma once

// The file-operation engine: copies a file or a whole folder tree and renames, keeping the text
// and code of its latest failure for the caller to log. It writes no log lines itself.

#include <cstdint>
#include <string>

class CFileOpEngine {
public:
    /// Copies the file or folder `source` to `destination`. A folder copied into the folder that
    /// already holds it is a successful no-op.
    bool CopyPath(const std::string& source, const std::string& destination);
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

    /// The budget of sub-folders that a folder copy may still enter; -1 is unlimited.
    std::int32_t nest_limit = -1;

private:
    void CopyEntry(const std::string& source, const std::string& destination);
    void CopyFolder(const std::string& source, std::string destination);
    void CopyFolderContents(const std::string& folder, const std::string& destination);
    void CopyOneFile(const std::string& source, const std::string& destination);
    bool IsFolderOntoParent(const std::string& source, const std::string& destination);
    void SetNestLimit(const std::string& source, const std::string& destination);

    std::string error_text_ = "No error";
    std::uint32_t error_code_ = 0;
};

/// The program-wide engine, or a test's substitute.
CFileOpEngine& file_op_engine();

/// Puts another engine in force for its own lifetime (tests only).
class ScopedFileOpEngine {
public:
    explicit ScopedFileOpEngine(CFileOpEngine& substitute);
    ~ScopedFileOpEngine();
    ScopedFileOpEngine(const ScopedFileOpEngine&) = delete;
    ScopedFileOpEngine& operator=(const ScopedFileOpEngine&) = delete;

private:
    CFileOpEngine* previous_;
};
