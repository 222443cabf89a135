#pragma once
// The program's icons and pictures, compiled in (":/icons/...", ":/pictures/..."). Every
// window base calls this; calls after the first do nothing.
void InitGuiResources();
