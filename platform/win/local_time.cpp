#include "platform/local_time.h"

#include <windows.h>

LocalTime CurrentLocalTime() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    // The day of the week and the milliseconds are not part of the program's times.
    return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}
