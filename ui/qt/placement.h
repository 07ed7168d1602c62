#pragma once
// Where the windows go: the centre of the primary screen.
class QWidget;

namespace ui {

// Offset of a window centred on a screen: (screen - window) / 2 as a real number,
// truncated toward zero.
int placement_offset(int screen, int window);

// Moves a window of the given size to the centre of the primary screen.
void place_centred(QWidget* window, int width, int height);

}  // namespace ui
