/*
 * Derives a circle, held as its radius, from the abstract shape.
 */
#include "shape_base.h"

struct Circle : Shape {
  double radius = undeclared_default;
};
