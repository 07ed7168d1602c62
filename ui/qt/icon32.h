#pragma once
// The window icon, a 32 x 32 RGBA PNG held as Base64 text.
extern const char icon32[];
