#include "ui/narrow_text.h"

#include <QByteArray>

#include <utility>

#include "core/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
// The ANSI code page, which is UTF-8 only where the system or the program's manifest says so.
bool PlatformNarrowIsUtf8() {
    return GetACP() == CP_UTF8;
}

void LowerInPlace(std::string& text) {
    if (!text.empty())
        CharLowerBuffA(text.data(), static_cast<DWORD>(text.size()));
}
#else
bool PlatformNarrowIsUtf8() {
    return true;
}

// Only ASCII letters: every other byte is part of a UTF-8 sequence and stays as it is.
void LowerInPlace(std::string& text) {
    text = lower_ascii(std::move(text));
}
#endif

}  // namespace

QString FromNarrow(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToNarrow(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string LowerNarrow(const std::string& text) {
    std::string result = text;
    LowerInPlace(result);
    return result;
}

bool NarrowTextIsUtf8() {
    return PlatformNarrowIsUtf8();
}
