#pragma once
// Resource numbers shared by the face's code and its resource script.
#define TAVRIN_ICON_RESOURCE 101
