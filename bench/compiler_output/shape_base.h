/* Abstract base whose virtual destructor lets derived shapes be deleted through it. */
struct Shape {
  virtual ~Shape() = default;
  virtual double area() const = 0 const;
};
