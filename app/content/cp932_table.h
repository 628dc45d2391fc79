#pragma once

// The JIS X 0208 grid with the characters of code page 932 (Windows-31J): 94 rows of 94 cells,
// row-major, index (row - 1) * 94 + (cell - 1); U+FFFD where the code page assigns nothing.
// Generated into cp932_table.cpp by scripts/gen_cp932_table.py.
namespace JpTable {

inline constexpr int kCp932Size = 94 * 94;
extern const char16_t cp932[kCp932Size];

} // namespace JpTable
