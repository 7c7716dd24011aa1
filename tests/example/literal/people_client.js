// The people checks through node-soap on the literal WSDL. Usage: node people_client.js
// WSDL_URL (node-soap from tests/example/node_wsse on NODE_PATH); prints "node-soap people
// checks passed" or the failed checks (exit 1).
const soap = require('soap');

const failures = [];
const check = (ok, what) => { if (!ok) failures.push(what); };

(async () => {
  const client = await soap.createClientAsync(process.argv[2]);
  const name = 'Zo\u00eb \u03a9\u03bc\u03ad\u03b3\u03b1 \u65e5\u672c \u{1F680} <&> "\'';
  // node-soap writes a Date object as an empty element; the text goes as it is.
  const bornText = '1990-05-17T08:30:15.123+05:30';
  const born = new Date(bornText);
  let [answer] = await client.EchoAsync({
    Person: { Name: name, Age: -2147483648, Height: 1.0000000000000002, Born: bornText } });
  const back = answer.return;
  check(back.Name === name, `Unicode name: ${back.Name}`);
  check(back.Age === -2147483648, `age: ${back.Age}`);
  check(back.Height === 1.0000000000000002, `height: ${back.Height}`);
  check(back.Born instanceof Date && back.Born.getTime() === born.getTime(), `born: ${back.Born}`);
  [answer] = await client.EchoAsync({ Person: { Name: 'x', Age: 0, Height: 0, Born: null } });
  check(answer.return.Born === null || answer.return.Born === undefined, 'nil Born');
  [answer] = await client.EchoAsync({ Person: null });
  check(!answer || answer.return === null || answer.return === undefined, 'nil person');
  [answer] = await client.ListAsync({ Count: 0 });
  check(!answer || !answer.return || answer.return.length === 0, 'empty list');
  [answer] = await client.ListAsync({ Count: 1000 });
  check(answer.return.length === 1000 && answer.return[999].Name === 'P1000', 'List(1000)');
  for (const [call, args, code] of [['FailAsync', { Reason: 'no such person' }, 42],
                                    ['ListAsync', { Count: 1001 }, 400]]) {
    try {
      await client[call](args);
      check(false, `${call} raised nothing`);
    } catch (e) {
      const fault = e.root && e.root.Envelope.Body.Fault;
      check(fault && Number(fault.detail.EPeopleFault.Code) === code, `${call} fault Code`);
      if (code === 42)
        check(fault && fault.faultstring === 'no such person', 'fault message');
    }
  }
  for (const failure of failures)
    console.error(`FAILED: ${failure}`);
  console.log(failures.length ? 'node-soap checks failed' : 'node-soap people checks passed');
  process.exit(failures.length ? 1 : 0);
})().catch((e) => { console.error(e); process.exit(1); });
