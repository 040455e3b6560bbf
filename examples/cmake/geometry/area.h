/* Declarations alone, so including them twice in one file does no harm. */
double rectangle_area(double width, double height);
int is_square(unsigned sides, int width, int height);
