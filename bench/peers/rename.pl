#!/usr/bin/perl
# Renames identifiers in one pass: perl rename.pl PAIRS <in >out
# Each line of PAIRS holds a name and its replacement; a later line wins.
use strict;
use warnings;

my %to;
open(my $pairs, '<', $ARGV[0]) or die "can't open $ARGV[0]: $!\n";
while (<$pairs>) {
    my ($from, $new) = split;
    $to{$from} = $new if defined $new;
}
close $pairs;

binmode STDIN;
binmode STDOUT;
while (<STDIN>) {
    s/([A-Za-z_][A-Za-z0-9_]*)/$to{$1} \/\/ $1/ge;
    print;
}
