/*
 * Log formats a line, looks up its place under the lock and decides there whether the text, a
 * count or nothing goes out; the writing follows once the lock is released. Whether a count is due
 * is checked only when another line of that place arrives, so EndRun writes what is left and
 * empties the table.
 */
#include "client/repeated_lines.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "client/log.h"

namespace mirel_rdp {

namespace {

constexpr auto CountLineInterval = std::chrono::seconds(1);

// 4194303 as "4,194,303": a count line is read by people.
std::string GroupedDigits(uint64_t value) {
    std::string digits = std::to_string(value);
    // Working from the right keeps the remaining positions valid: 4194303 becomes 4194,303, then
    // 4,194,303.
    for (size_t position = digits.size(); position > 3; position -= 3) {
        digits.insert(position - 3, ",");
    }
    return digits;
}

void LogCount(const std::string& text, uint64_t count) {
    LogPrintf("%s, %s more this run\n", text.c_str(), GroupedDigits(count).c_str());
}

}  // namespace

void RepeatedLines::Log(const char* format, ...) {
    char line[LogLineSize];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0) {
        return;
    }
    std::string text(line);
    // Without its line feed the text can take LogCount's suffix on the same line; both outputs add
    // their own.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    const auto now = std::chrono::steady_clock::now();
    uint64_t dueCount = 0;
    bool first = false;
    try {
        const std::lock_guard<std::mutex> guard(lock);
        Place* place = nullptr;
        for (Place& known : places) {
            if (known.format == format) {
                place = &known;
                break;
            }
        }
        if (place == nullptr) {
            places.push_back(Place{format, text, 0, now});
            first = true;
        } else {
            ++place->counted;
            place->text = text;
            // After a first line at 0 s, a repeat at 0.4 s is only counted, and one at 1.2 s makes
            // a count of 2 due.
            if (now - place->lastLine >= CountLineInterval) {
                dueCount = place->counted;
                place->counted = 0;
                place->lastLine = now;
            }
        }
    } catch (const std::bad_alloc&) {
        first = true;  // unrecorded, the line still goes out
    }
    if (first) {
        LogPrintf("%s\n", text.c_str());
    } else if (dueCount != 0) {
        LogCount(text, dueCount);
    }
}

void RepeatedLines::EndRun() {
    std::vector<Place> ended;
    {
        const std::lock_guard<std::mutex> guard(lock);
        // With places left empty, the next line of any place counts as a first one again.
        ended.swap(places);
    }
    for (const Place& place : ended) {
        if (place.counted != 0) {
            LogCount(place.text, place.counted);
        }
    }
}

}  // namespace mirel_rdp
