// IFiles through node-soap with its MTOM option: each file goes as a MIME part that an
// xop:Include in the envelope names, and the answers' parts are read back. Either binding's WSDL.
// Usage: node mtom_client.js WSDL_URL; exits 1 with the failed checks listed.
'use strict';
const crypto = require('crypto');
const soap = require('soap');

const XOP = 'http://www.w3.org/2004/08/xop/include';

function pattern(size) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; ++i) bytes[i] = i % 256;
  return bytes;
}

// The text of a result: rpc/encoded answers carry xsi:type, which node-soap keeps beside the
// value ($value).
function textOf(value) {
  return value !== null && typeof value === 'object' ? value.$value : value;
}

// The bytes of an answer's value: the part its Include names, else its base64 text as read.
function bytesOf(result, raw, attachments) {
  const include = /<xop:Include[^>]*href="cid:([^"]+)"/.exec(raw);
  if (!include) {
    const text = result ? textOf(result.return) : '';
    return Buffer.from(typeof text === 'string' ? text : '', 'base64');
  }
  const id = '<' + decodeURIComponent(include[1]) + '>';
  const part = (attachments ? attachments.parts : []).find((p) => p.headers['content-id'] === id);
  return part ? part.body : null;
}

async function main() {
  const client = await soap.createClientAsync(process.argv[2], { parseResponseAttachments: true });
  const failures = [];
  for (const size of [0, 1, 256, 10 * 1024 * 1024]) {
    const data = pattern(size);
    if (size === 1) data[0] = 0xff;
    const id = `data${size}@node`;
    const [stored, storeRaw] = await client.StoreAsync(
      { Data: { $xml: `<xop:Include xmlns:xop="${XOP}" href="cid:${encodeURIComponent(id)}"/>` } },
      { forceMTOM: true,
        attachments: [{ mimetype: 'application/octet-stream', contentId: id, name: 'data.bin', body: data }] });
    const digest = crypto.createHash('sha256').update(data).digest('hex');
    const got = stored && textOf(stored.return);
    if (got !== digest) failures.push(`Store(${size}): ${got} instead of ${digest}: ${storeRaw}`);

    const [fetched, fetchRaw, , , attachments] =
      await client.FetchAsync({ Size: size }, { forceMTOM: true });
    const back = bytesOf(fetched, fetchRaw, attachments);
    if (!back || !back.equals(pattern(size)))
      failures.push(`Fetch(${size}): ${back ? back.length + ' bytes' : 'no part'}`);
    if (size > 1024 && !/<xop:Include/.test(fetchRaw)) failures.push(`Fetch(${size}) came inline`);
  }
  for (const f of failures) console.error('FAILED: ' + f.slice(0, 500));
  console.log(failures.length ? 'node-soap checks failed' : 'node-soap MTOM checks passed');
  process.exit(failures.length ? 1 : 0);
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : e);
  process.exit(1);
});
