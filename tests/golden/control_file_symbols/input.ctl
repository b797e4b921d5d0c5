# Control file with symbols: comments, joins and definitions
$set $dir = /data/in/
$set $a = 1
$set $ab = 2
$set $out = $dir//out/   an earlier symbol inside a value
$set $name = basin
$set $copy = basin
$set $n1 = 24
$set $n2 = 24
[output_interval]
$n1  output interval
1    warning switch # comment after a value
0    third switch
60#minutes
  $set $indented = 5 # indented definitions stay
   # a comment after blanks

[zone_grid]
$dir//zones.asc
$out//result.asc
key = $a;
key = $ab;
values $a $ab $a $indented
http://example.org
last line without break $name