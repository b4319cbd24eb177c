/* Sums the byte values of a buffer. */
static int checksum(const char *buffer, int length, int total)
{
    int count = 0;
    for (int i = 0; i < length; i++)
        count += (unsigned char)buffer[i];
    return count + total; /* total and count change places */
}
