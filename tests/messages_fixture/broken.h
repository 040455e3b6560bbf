// A header with an error, included by user.cc directly and through counter.h.
struct Broken {
  missing_type member;
};
