// The page's files, built into the program from page/ (embed.cmake writes
// their bytes into page_assets.cpp at build time).
#pragma once

#include <cstddef>

struct PageAsset {
    const unsigned char* data;
    size_t size;
    const char* type;  // the Content-Type it is served with
};

extern const PageAsset kPageIndexHtml;
extern const PageAsset kPageEditorJs;
extern const PageAsset kPageEditorCss;
