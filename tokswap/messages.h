// Every text tokswap writes to standard error.  main writes them from here
// and the tests compare what the program wrote with them, so a message is
// spelt in one place only.
#ifndef TOKSWAP_MESSAGES_H
#define TOKSWAP_MESSAGES_H

// Written whole by -h, and after each message of the first group.  Its
// leading line feed ends the line of a message that has no line end.
inline constexpr char USAGE_TEXT[] = "\n"
                                     "Usage: tokswap [options] [idpairs] <infile >outfile\n"
                                     " infile and outfile default to stdin and stdout\n"
                                     " and idpairs defaults to \"idpairs\"\n"
                                     "\n"
                                     "Options include:\n"
                                     " -h                for this help\n"
                                     " -r                to reverse idpairs order\n";

// Followed by the usage text; the last two by the pairs file's name first.
inline constexpr char MSG_KEYBOARD[] = "Keyboard found";
inline constexpr char MSG_UNKNOWN_OPTION[] = "unknown option\n";
inline constexpr char MSG_TOO_MANY_ARGUMENTS[] = "Too many arguments\n";
inline constexpr char MSG_CANT_OPEN[] = "can't open ";
inline constexpr char MSG_CANT_READ[] = "can't read ";

// Failures after the command line was accepted; no usage text follows.
inline constexpr char MSG_NO_TABLES[] = "\nCan't secure memory for tables\n";
inline constexpr char MSG_INSERT_FAILED[] = "\n,Failure during name insertion\n";
// A stream failure is followed by its reason and a line feed.
inline constexpr char MSG_READ_FAILED[] = "\nCan't read standard input: ";
inline constexpr char MSG_WRITE_FAILED[] = "\nCan't write standard output: ";

// The reason of a write failure when standard output is the file that
// standard input still has to be read from.
inline constexpr char REASON_SAME_FILE[] = "input file is output file";

#endif
