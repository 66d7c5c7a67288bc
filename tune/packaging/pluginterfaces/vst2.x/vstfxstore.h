// Bank-file header used by the VST3 wrapper's VST2-compatible state chunk.
//
// Written from the published bank ("fxb") file layout; only the opaque-chunk
// form is declared. All fields are stored big-endian in the file; the wrapper
// converts them itself. The wrapper includes this header inside its own
// namespace, so it declares types only and includes nothing.
//
// Layout (byte offsets):
//     0  chunkMagic   "CcnK"
//     4  byteSize     size of the rest of the bank, from offset 8
//     8  fxMagic      "FBCh" for a bank held as one opaque chunk
//    12  version      format version
//    16  fxID         the plug-in's unique four-character code
//    20  fxVersion    the plug-in's version
//    24  numPrograms  number of programs
//    28  future       reserved, zero
//   156  size         byte length of the chunk that follows
//   160  chunk        the plug-in's own data

#ifndef QUORVAL_VSTFXSTORE_H
#define QUORVAL_VSTFXSTORE_H

struct fxBank
{
    int chunkMagic;
    int byteSize;
    int fxMagic;
    int version;
    int fxID;
    int fxVersion;
    int numPrograms;
    char future[128];

    union
    {
        struct
        {
            int size;
            char chunk[1];
        } data;
    } content;
};

static_assert (sizeof (int) == 4, "bank fields are 32-bit");
static_assert (sizeof (fxBank) >= 160, "the wrapper writes a 160-byte header");

#endif
