// The peer of the formula benchmark: MathJax set up as the typesetter sets it up, typesetting the
// same formulas in one node process with no pipes or cache in front. Prints the milliseconds its
// loops took over all the lists. node mathjax-peer.mjs <formulas.json>: a list of lists of
// {"latex", "display"}, typeset one list after the other as the benchmark's worker sees them.
import {readFileSync} from 'node:fs';
import MathJax from 'mathjax';

await MathJax.init({
  loader: {load: ['input/tex', 'output/svg']},
  output: {font: 'mathjax-modern'},
  tex: {packages: {'[-]': ['noundefined']}, formatError: (jax, error) => { throw error; }},
  svg: {fontCache: 'none'},
});
const adaptor = MathJax.startup.adaptor;
const lists = JSON.parse(readFileSync(process.argv[2], 'utf8'));
// The same warm-up formula the benchmark sends its worker before timing.
adaptor.outerHTML(await MathJax.tex2svgPromise('x', {display: false}));
let total = 0;
for (const formulas of lists) {
  const start = performance.now();
  for (const {latex, display} of formulas) {
    MathJax.texReset();
    adaptor.outerHTML(adaptor.firstChild(await MathJax.tex2svgPromise(latex, {display})));
  }
  total += performance.now() - start;
}
console.log(total);
