// Writes icon containers from PNG images and wraps the logo mark on an application tile.
//   node icon_files.mjs ico OUT.ico A.png B.png ...     ICO with the PNG images as they are
//   node icon_files.mjs icns OUT.icns 128=A.png 256=B.png 512=C.png
//   node icon_files.mjs tile MARK.svg OUT.svg           the mark on a rounded off-white tile
//   node icon_files.mjs square MARK.svg OUT.svg         the mark centred on a square transparent canvas
import fs from 'node:fs';

function png_size(data) {
  if (data.length < 24 || data.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG file');
  return { width: data.readUInt32BE(16), height: data.readUInt32BE(20) };
}

function write_ico(out, files) {
  const images = files.map((f) => fs.readFileSync(f));
  const header = Buffer.alloc(6 + 16 * images.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(images.length, 4);
  let offset = header.length;
  images.forEach((data, i) => {
    const { width, height } = png_size(data);
    const entry = 6 + 16 * i;
    header.writeUInt8(width >= 256 ? 0 : width, entry);
    header.writeUInt8(height >= 256 ? 0 : height, entry + 1);
    header.writeUInt16LE(1, entry + 4); // colour planes
    header.writeUInt16LE(32, entry + 6); // bits per pixel
    header.writeUInt32LE(data.length, entry + 8);
    header.writeUInt32LE(offset, entry + 12);
    offset += data.length;
  });
  fs.writeFileSync(out, Buffer.concat([header, ...images]));
}

const icns_types = { 16: 'icp4', 32: 'icp5', 64: 'icp6', 128: 'ic07', 256: 'ic08', 512: 'ic09', 1024: 'ic10' };

function write_icns(out, specs) {
  const chunks = specs.map((spec) => {
    const [size, file] = spec.split('=');
    const type = icns_types[size];
    if (!type) throw new Error('no icns type for size ' + size);
    const data = fs.readFileSync(file);
    const head = Buffer.alloc(8);
    head.write(type, 0, 'ascii');
    head.writeUInt32BE(data.length + 8, 4);
    return Buffer.concat([head, data]);
  });
  const body = Buffer.concat(chunks);
  const head = Buffer.alloc(8);
  head.write('icns', 0, 'ascii');
  head.writeUInt32BE(body.length + 8, 4);
  fs.writeFileSync(out, Buffer.concat([head, body]));
}

function mark_inner(mark_file) {
  const mark = fs.readFileSync(mark_file, 'utf8');
  const open = mark.indexOf('>', mark.indexOf('<svg')) + 1;
  return mark.slice(open, mark.lastIndexOf('</svg>'));
}

// The 338 x 333 mark centred on a 512 x 512 canvas at the given share of its width.
function write_square(mark_file, out, { share, tile }) {
  const scale = (512 * share) / 338;
  const dx = (512 - 338 * scale) / 2;
  const dy = (512 - 333 * scale) / 2;
  const background = tile ? '<rect x="8" y="8" width="496" height="496" rx="112" fill="#FBF8F2"/>\n' : '';
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">\n' + background +
    `<g transform="translate(${dx.toFixed(2)} ${dy.toFixed(2)}) scale(${scale.toFixed(5)})">${mark_inner(mark_file)}</g>\n</svg>\n`;
  fs.writeFileSync(out, svg);
}

const [mode, ...rest] = process.argv.slice(2);
if (mode === 'ico') write_ico(rest[0], rest.slice(1));
else if (mode === 'icns') write_icns(rest[0], rest.slice(1));
else if (mode === 'tile') write_square(rest[0], rest[1], { share: 0.72, tile: true });
else if (mode === 'square') write_square(rest[0], rest[1], { share: 1, tile: false });
else {
  console.error('usage: icon_files.mjs ico|icns|tile|square ...');
  process.exit(2);
}
