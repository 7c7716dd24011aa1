<?php
// The people checks through PHP's SoapClient on the literal WSDL. Usage: php people_client.php
// WSDL_URL; prints "PHP people checks passed" or the failed checks (exit 1).
ini_set("precision", "17"); // SoapClient writes doubles with this many digits
$failures = [];
function check($ok, $what) {
  global $failures;
  if (!$ok)
    $failures[] = $what;
}
$c = new SoapClient($argv[1], ["cache_wsdl" => WSDL_CACHE_NONE,
                                "features" => SOAP_SINGLE_ELEMENT_ARRAYS]);
$name = "Zo\u{eb} \u{3a9}\u{3bc}\u{3ad}\u{3b3}\u{3b1} \u{65e5}\u{672c} \u{1F680} <&> \"'";
$born = "1990-05-17T08:30:15.123+05:30";
$back = $c->Echo(["Person" => ["Name" => $name, "Age" => -2147483648,
                               "Height" => 1.0000000000000002, "Born" => $born]])->return;
check($back->Name === $name, "Unicode name: " . $back->Name);
check($back->Age === -2147483648, "age");
check($back->Height === 1.0000000000000002, "height: " . var_export($back->Height, true));
check($back->Born === $born, "born: " . $back->Born);
$back = $c->Echo(["Person" => ["Name" => "x", "Age" => 0, "Height" => 0, "Born" => null]])->return;
check($back->Born === null, "nil Born");
check($c->Echo(["Person" => null])->return === null, "nil person");
check(!isset($c->List(["Count" => 0])->return), "empty list");
$many = $c->List(["Count" => 1000])->return;
check(count($many) === 1000 && $many[999]->Name === "P1000", "List(1000)");
check(count($c->List(["Count" => 1])->return) === 1, "List(1) as a list");
foreach ([["Fail", ["Reason" => "no such person"], "42"], ["List", ["Count" => 1001], "400"]] as $case) {
  try {
    $c->__soapCall($case[0], [$case[1]]);
    check(false, "$case[0] raised nothing");
  } catch (SoapFault $f) {
    check(isset($f->detail->EPeopleFault) && $f->detail->EPeopleFault->Code == $case[2],
          "$case[0] fault Code");
    if ($case[0] === "Fail")
      check($f->getMessage() === "no such person", "fault message: " . $f->getMessage());
  }
}
foreach ($failures as $failure)
  fwrite(STDERR, "FAILED: $failure\n");
echo $failures ? "PHP checks failed\n" : "PHP people checks passed\n";
exit($failures ? 1 : 0);
