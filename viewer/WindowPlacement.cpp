/*
 * Halves the space left over: 800x600 on 1920x1080 starts at (560, 240).
 */
#include "viewer/WindowPlacement.h"

WindowOrigin CentredOrigin(int screenWidth, int screenHeight, int windowWidth, int windowHeight)
{
    return WindowOrigin{(screenWidth - windowWidth) / 2, (screenHeight - windowHeight) / 2};
}
