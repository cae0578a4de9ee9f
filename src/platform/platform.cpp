#include "platform/platform.h"

#include <utility>

namespace platform {

namespace {
Platform* g_current = nullptr;
}

FileBytes::FileBytes(FileBytes&& other) noexcept {
    *this = std::move(other);
}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
    if (this == &other)
        return *this;
    holder_ = std::move(other.holder_);
    size_ = other.size_;
    terminated_ = other.terminated_;
    if (holder_ != nullptr) {
        text_.clear();
        data_ = other.data_;
    } else {
        // A short copy lives inside the string object itself and moves with it.
        text_ = std::move(other.text_);
        data_ = &text_[0];
    }
    other.text_.clear();
    other.data_ = &other.text_[0];
    other.size_ = 0;
    other.terminated_ = true;
    return *this;
}

bool FileBytes::make_writable() {
    return holder_ == nullptr || holder_->make_writable();
}

void FileBytes::forget(std::size_t from, std::size_t to) {
    if (holder_ != nullptr && from < to && to <= size_)
        holder_->forget(from, to);
}

void FileBytes::hold(std::string text) {
    holder_.reset();
    text_ = std::move(text);
    data_ = &text_[0];
    size_ = text_.size();
    terminated_ = true;  // a string always ends in NUL
}

void FileBytes::hold(char* data, std::size_t size, bool terminated,
                     std::unique_ptr<Holder> holder) {
    holder_ = std::move(holder);
    text_.clear();
    data_ = data;
    size_ = size;
    terminated_ = terminated;
}

bool Platform::read_file_bytes(const std::string& path, FileBytes& bytes) {
    std::string text;
    if (!read_file(path, text))
        return false;
    bytes.hold(std::move(text));
    return true;
}

// A platform that never stages a copy has nothing to place; one that does overrides this.
bool Platform::place_staged(const std::string& staged, const std::string& target, bool) {
    return replace_file(staged, target);
}

// A platform without files of its own to append to (a plan) opens none.
Handle Platform::open_append(const std::string&, bool) {
    return kNoHandle;
}

// A platform that knows no links finds none, and makes none.
bool Platform::read_link(const std::string&, std::string&) {
    return false;
}

bool Platform::create_link(const std::string&, const std::string&) {
    return false;
}

// A platform with no other process to share files with holds every file it is asked to.
bool Platform::try_lock(Handle) {
    return true;
}

Platform& platform() {
    return g_current ? *g_current : native_platform();
}

ScopedPlatform::ScopedPlatform(Platform& substitute) : previous_(g_current) {
    g_current = &substitute;
}

ScopedPlatform::~ScopedPlatform() {
    g_current = previous_;
}

}  // namespace platform
