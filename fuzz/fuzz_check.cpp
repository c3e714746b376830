#include "fuzz_check.h"

#include <cstdio>
#include <cstdlib>

namespace qelo::fuzz {

namespace {

void abortOnViolation(const char *property, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, property);
    std::abort();
}

ViolationHandler currentHandler = abortOnViolation;

} // namespace

void setViolationHandler(ViolationHandler handler)
{
    currentHandler = handler ? handler : abortOnViolation;
}

void reportViolation(const char *property, const char *file, int line)
{
    currentHandler(property, file, line);
}

} // namespace qelo::fuzz
