#!/usr/bin/perl
# Echo of one person and List(3) of the people example through SOAP::Lite; prints "NAME AGE" of
# the echo, then the listed names. List goes through the stubs SOAP::Lite builds from the WSDL;
# those send a struct as nil, so Echo is a call of its own with the struct as SOAP::Data.
# Usage: people_client.pl WSDL_URL
use strict;
use warnings;
use SOAP::Lite;
use utf8;
binmode STDOUT, ':encoding(UTF-8)';

my $wsdl = $ARGV[0];
(my $endpoint = $wsdl) =~ s{/wsdl/}{/soap/};
my $person = SOAP::Data->name('Person' => \SOAP::Data->value(
    SOAP::Data->name(Name => 'Zoë 日本 😀 <&>')->type('string'), SOAP::Data->name(Age => 7)->type('int'),
    SOAP::Data->name(Height => 1.5)->type('double')));
my $back = SOAP::Lite->proxy($endpoint)->ns('urn:uPeople-IPeople')
    ->on_action(sub { '"urn:uPeople-IPeople#Echo"' })->call('Echo', $person)->result;
my $list = SOAP::Lite->service($wsdl)->List(3);
print join(' ', $back->{Name}, $back->{Age}, map { $_->{Name} } @$list), "\n";
