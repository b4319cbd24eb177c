// The usage text as a user reads it in the manual, written out here rather
// than taken from the program, so the tests check the program against it.
#ifndef TOKSWAP_TESTS_USAGE_TEXT_H
#define TOKSWAP_TESTS_USAGE_TEXT_H

#include <string>

const std::string USAGE = "\n"
                          "Usage: tokswap [options] [idpairs] <infile >outfile\n"
                          " infile and outfile default to stdin and stdout\n"
                          " and idpairs defaults to \"idpairs\"\n"
                          "\n"
                          "Options include:\n"
                          " -h                for this help\n"
                          " -r                to reverse idpairs order\n";

#endif
