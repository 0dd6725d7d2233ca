// Shared by the two start-up programs.
#pragma once

#include <cstdio>
#include <cstring>

// Peak resident memory (VmHWM, KiB) on standard output, for the benchmark that started this program.
inline void print_peak_memory()
{
    std::FILE *status = std::fopen("/proc/self/status", "r");
    char line[256];
    while (status && std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            std::fputs(line + 6, stdout);
    if (status)
        std::fclose(status);
    std::fflush(stdout);
}
