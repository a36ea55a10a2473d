/*
 * Unpacks DOS date and time words into host time and stamps it, in whole seconds, on open files
 * and output folders through their descriptors.
 */
#include "files/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "files/output_sink.h"

std::optional<std::time_t> dos_date_time(uint16_t time, uint16_t date) {
    std::tm tm{};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = ((date >> 5) & 15) - 1;
    tm.tm_mday = date & 31;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 63;
    tm.tm_sec = (time & 31) * 2;
    // Lets mktime work out whether daylight saving applied on that date.
    tm.tm_isdst = -1;
    // mktime would roll such fields over into another date instead of failing; a seconds field of
    // 30, for instance, doubles to 60 and is refused here.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday == 0 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
        return std::nullopt;
    std::time_t when = std::mktime(&tm);
    if (when == static_cast<std::time_t>(-1)) return std::nullopt;
    return when;
}

void set_modified_time(FileStream& stream, std::time_t when) {
    stream.flush();
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ::futimens(stream.fd(), times);
}

void set_folder_time(const OutputSink& folder, std::time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(folder.folder(), ".", times, 0);
}

void set_current_folder_time(std::time_t when) { set_folder_time(current_output(), when); }
