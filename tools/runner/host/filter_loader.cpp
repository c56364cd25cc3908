/*
 * Finds the filter's table and checks it before the runner drives the filter through it. On
 * Windows the table comes from video_filter.dll in the program's own folder and is kept after the
 * first success. Elsewhere the linked-in GetFilterTable supplies it, and the check runs at each
 * call. Both paths end in CheckTable, whose failure is a RunError with exit code 1.
 */
#include "tools/runner/host/filter_loader.h"

#include <string>

#include "tools/runner/errors.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "host/filter_table.h"
#endif

namespace {

// What the runner relies on in the table it is given.
void CheckTable(const FilterTable* table, const std::string& where) {
    // The null test must stay first, since the tests after it read through the pointer.
    if (table == nullptr || table->trackCount != kTrackCount || table->persistedBlockSize != 436 ||
        table->processFrame == nullptr || table->onTrackChanged == nullptr ||
        table->onWindowMessage == nullptr || table->trackMinimum == nullptr ||
        table->trackMaximum == nullptr || table->trackDefaults == nullptr ||
        table->persistedBlock == nullptr)
        FailRuntime(where + " does not hold this filter (its table is not the one dravik drives): "
                    "put the video_filter.dll built with this dravik beside it");
}

}  // namespace

#ifdef _WIN32

namespace {

std::string Narrow(const std::wstring& w) {
    if (w.empty()) return std::string();
    // A length of -1 counts the terminator too, so the buffer has room for it and the resize at
    // the end drops it.
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
    s.resize(std::char_traits<char>::length(s.c_str()));
    return s;
}

}  // namespace

FilterTable* LoadFilterTable() {
    static FilterTable* table = nullptr;
    if (table != nullptr) return table;

    // The plug-in lies beside the program, wherever it was started from.
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    // A full buffer means the path was cut short, so that counts as a failure too.
    if (n == 0 || n >= path.size()) FailRuntime("cannot find the folder dravik.exe runs from");
    path.resize(n);
    const size_t slash = path.find_last_of(L"\\/");
    path = (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) +
           L"video_filter.dll";

    // The module stays loaded: the table and its callbacks live inside it.
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr)
        FailRuntime("cannot load " + Narrow(path) + " (error " + std::to_string(GetLastError()) +
                    "): put video_filter.dll beside dravik.exe");
    typedef FilterTable*(DRAVIK_CDECL * GetFilterTableFn)(void);
    const GetFilterTableFn get = reinterpret_cast<GetFilterTableFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetFilterTable")));
    if (get == nullptr)
        FailRuntime(Narrow(path) + " has no GetFilterTable export: it is not this filter's plug-in");
    FilterTable* t = get();
    CheckTable(t, Narrow(path));
    // Kept after the check has passed, so a failed call leaves nothing behind and the next one
    // starts afresh.
    table = t;
    return table;
}

#else

FilterTable* LoadFilterTable() {
    FilterTable* t = GetFilterTable();
    CheckTable(t, "the built-in filter");
    return t;
}

#endif
