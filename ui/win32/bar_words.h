#pragma once
// Words drawn inside the progress bar ("Writing 42%"), over whatever the bar's own
// paint drew. The common control has no text of its own; the words are kept as
// the bar's window text, so that anything reading the window sees them.
#include <windows.h>

#include <string>

namespace ui {

// Makes `bar` draw its window text, centred, after each of its paints.
void draw_words_on_bar(HWND bar);
// Sets the words; empty shows none. Repaints only when they change.
void set_bar_words(HWND bar, const std::string& words);

}  // namespace ui
