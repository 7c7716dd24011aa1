<?php
// Calls the interop services through PHP's SoapClient for interop_e2e.py. Reads from stdin
// {"wsdl": ..., "location": ..., "calls": [[operation, [argument, ...]], ...]} and writes the
// results as a JSON list, a fault as {"fault": faultcode}. Byte strings travel as
// {"bytes": hex} both ways, as JSON holds no raw bytes. A call given a third element, a list of
// request headers [namespace, name, value, mustUnderstand, actor], answers
// {"result": ..., "headers": {name: value}} with the headers of the response. With "literal"
// true (a document/literal WSDL) each call's arguments are one object of the wrapper's children
// by name, and a result of one "return" child is that child's value.
function decode($v) {
  if (is_array($v) && array_key_exists("bytes", $v))
    return hex2bin($v["bytes"]);
  return is_array($v) ? array_map("decode", $v) : $v;
}
function encode($v, $binary) {
  if ($binary)
    return ["bytes" => bin2hex($v ?? "")];
  if (is_object($v))
    $v = get_object_vars($v);
  return is_array($v) ? array_map(fn($x) => encode($x, false), $v) : $v;
}
ini_set("serialize_precision", "-1"); // floats as the shortest text that reads back
$job = json_decode(file_get_contents("php://stdin"), true);
$literal = $job["literal"] ?? false;
// A repeated element is an array even when it occurs once.
$client = new SoapClient($job["wsdl"], ["location" => $job["location"],
                                        "cache_wsdl" => WSDL_CACHE_NONE, "exceptions" => true,
                                        "features" => $literal ? SOAP_SINGLE_ELEMENT_ARRAYS : 0]);
$results = [];
foreach ($job["calls"] as $call) {
  [$operation, $arguments] = $call;
  $headers = array_map(fn($h) => new SoapHeader($h[0], $h[1], $h[2], $h[3], $h[4]),
                       $call[2] ?? []);
  $received = [];
  try {
    $result = $client->__soapCall($operation, $literal ? [decode($arguments)] : decode($arguments),
                                  null, $headers, $received);
    if ($literal) {
      $children = get_object_vars($result);
      $result = !$children ? null : (array_keys($children) == ["return"] ? $children["return"]
                                                                        : $result);
    }
    $binary = in_array($operation, ["echoBase64", "echoHexBinary"]);
    $result = encode($result, $binary);
    $results[] = isset($call[2]) ? ["result" => $result, "headers" => encode($received, false)]
                                 : $result;
  } catch (SoapFault $fault) {
    $results[] = ["fault" => $fault->faultcode];
  }
}
echo json_encode($results, JSON_UNESCAPED_UNICODE | JSON_THROW_ON_ERROR);
