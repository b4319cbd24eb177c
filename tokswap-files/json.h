// One line of --json's output: a JSON object made in memory, so that it is
// written with one system call (lines from several processes never mix).
// The writer is a few functions of its own rather than a JSON library: the
// programs link no C++ runtime library, every allocation here must be
// checked without exceptions, and what is written is only objects of
// numbers, booleans and strings.  Strings are checked UTF-8 and escaped
// byte by byte; tests/json_test.py reads back every byte value.
#ifndef TOKSWAP_FILES_JSON_H
#define TOKSWAP_FILES_JSON_H

#include <cstddef>

// The version of the output's schema, in its "begin" and "summary" objects.
enum { JSON_SCHEMA_VERSION = 1 };

struct JsonLine {
    char *data;
    size_t size;
    size_t room;
    bool failed; // memory ran out: the line is dropped
};

// {"type":"TYPE" -- the start of every line.
void json_begin(JsonLine *j, const char *type);

// ,"KEY":N and ,"KEY":true / false.
void json_number(JsonLine *j, const char *key, unsigned long long n);
void json_bool(JsonLine *j, const char *key, bool b);

// ,"KEY":"TEXT" for text of the program's own (messages, causes): a byte
// that is not part of well-formed UTF-8 is written as U+FFFD.
void json_text(JsonLine *j, const char *key, const char *text);

// ,"KEY":{"text":"..."} when the bytes are well-formed UTF-8, else
// ,"KEY":{"bytes":"BASE64"}: a path or a name, whatever its bytes.
void json_name(JsonLine *j, const char *key, const char *data, size_t size);
void json_name(JsonLine *j, const char *key, const char *text);

// ,"KEY":{ ... } -- the keys between the two go into that object.
void json_open(JsonLine *j, const char *key);
void json_close(JsonLine *j);

// "}\n": false when memory ran out.  json_end (messages.h) also writes the
// line.
bool json_close_line(JsonLine *j);

void json_free(JsonLine *j);

// Whether size bytes at data are well-formed UTF-8 (no overlong form, no
// surrogate, nothing past U+10FFFF).
bool json_is_utf8(const char *data, size_t size);

#endif
