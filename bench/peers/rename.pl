#!/usr/bin/perl -p
# Renames identifiers in one pass, as a filter or in place:
#   perl -p rename.pl PAIRS <in >out
#   perl -pi rename.pl PAIRS FILE...
# Each line of PAIRS holds a name and its replacement; a later line wins.
use strict;
use warnings;

our %to;
BEGIN {
    my $path = shift @ARGV;
    open(my $pairs, '<', $path) or die "can't open $path: $!\n";
    while (<$pairs>) {
        my ($from, $new) = split;
        $to{$from} = $new if defined $new;
    }
    close $pairs;
}

s/([A-Za-z_][A-Za-z0-9_]*)/$to{$1} \/\/ $1/ge;
