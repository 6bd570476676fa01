// The formula typesetter: one long-lived process per application that sets LaTeX with MathJax and
// answers with SVG. It reads one JSON request per line on stdin,
//   {"id": 7, "latex": "x^2", "display": false}
// and writes one answer per line on stdout, in the order of the requests:
//   {"id": 7, "svg": "<svg …>", "width": 1.0086, "height": 0.8449, "depth": 0.011}
//   {"id": 7, "error": "Undefined control sequence \\foo"}
// Lengths are in ems of the font size the formula is drawn at. MathJax states them in ex on the
// <svg> element (width, height, and the depth as a negative vertical-align); one ex is the font's
// x-height, 0.442 em in MathJax-Modern, which is what the conversion below multiplies by. The ink
// is black so the application can recolour it. The process ends when stdin closes.
import {createInterface} from 'node:readline';
import MathJax from 'mathjax';

await MathJax.init({
  loader: {load: ['input/tex', 'output/svg']},
  // MathJax-Modern is MathJax's Latin Modern. An in-line formula is one picture: left to break at
  // its relations, MathJax would hand back one picture per piece, of which the first is all that
  // is read here.
  output: {font: 'mathjax-modern', linebreaks: {inline: false}},
  tex: {
    // An unknown command is an error, as a misspelt one would be in LaTeX, not red text.
    packages: {'[-]': ['noundefined']},
    formatError: (jax, error) => {
      throw error;
    },
  },
  // Each formula stands alone: no glyph references into a shared cache.
  svg: {fontCache: 'none'},
});

const adaptor = MathJax.startup.adaptor;
const exHeight = MathJax.startup.output.font.params.x_height;

function ems(text) {
  const match = /^(-?[0-9.]+)ex$/.exec((text ?? '').trim());
  if (!match) throw new Error(`MathJax gave a length of ${text}.`);
  return Number(match[1]) * exHeight;
}

// MathJax marks nodes with data-* attributes holding the LaTeX they came from, serialised as HTML
// would be: a "<" in them is no XML, and QtSvg refuses the whole picture. Nothing draws them.
function dropData(node) {
  if (adaptor.kind(node) === '#text') return;
  for (const {name} of adaptor.allAttributes(node)) {
    if (name.startsWith('data-')) adaptor.removeAttribute(node, name);
  }
  for (const child of adaptor.childNodes(node)) dropData(child);
}

async function answer(request) {
  MathJax.texReset();
  const container = await MathJax.tex2svgPromise(String(request.latex), {
    display: request.display === true,
  });
  const svg = adaptor.firstChild(container);
  dropData(svg);
  const align = /vertical-align:\s*([^;]+);?/.exec(adaptor.getAttribute(svg, 'style') ?? '');
  return {
    id: request.id,
    svg: adaptor.outerHTML(svg).replaceAll('currentColor', 'black'),
    width: ems(adaptor.getAttribute(svg, 'width')),
    height: ems(adaptor.getAttribute(svg, 'height')),
    depth: align ? -ems(align[1]) : 0,
  };
}

// One request at a time, in order.
for await (const line of createInterface({input: process.stdin, crlfDelay: Infinity})) {
  if (line.trim() === '') continue;
  let request;
  try {
    request = JSON.parse(line);
  } catch {
    process.stdout.write(JSON.stringify({error: 'A request is one JSON object per line.'}) + '\n');
    continue;
  }
  let reply;
  try {
    reply = await answer(request);
  } catch (error) {
    reply = {id: request.id, error: String(error?.message ?? error)};
  }
  process.stdout.write(JSON.stringify(reply) + '\n');
}
