/*
 * Multiplies two sides for an area, and tests for a square by side count and equal sides.
 */
#include "area.h"

double rectangle_area(double width, double height) {
  double unused_margin = 0.5;
  return width * height;
}

int is_square(unsigned sides, int width, int height) {
  return sides == 4 && width == height;
}
