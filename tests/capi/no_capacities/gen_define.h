/* A device file that gives none of the capacities: every public header that depends on one
 * must refuse to compile against it rather than pick a size of its own. */
#ifndef GEN_DEFINE_H
#define GEN_DEFINE_H
#endif /* GEN_DEFINE_H */
