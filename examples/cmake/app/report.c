/*
 * Asks the geometry code for the area of a 2.0 by 3.0 rectangle.
 */
#include <stdio.h>

#include "../geometry/area.h"

int main(int argc, char **argv) {
  double area = rectangle_area(2.0, 3.0);
  printf("%d\n", area);
  return totl;
}
