/* Sums the byte values of a buffer. */
static int checksum(const char *buf, int len, int count)
{
    int total = 0;
    for (int i = 0; i < len; i++)
        total += (unsigned char)buf[i];
    return total + count; /* count and total change places */
}
