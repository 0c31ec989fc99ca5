// highlight.js as a command: node hljs-convert.js FILE writes a whole HTML page.
const fs = require('fs');
const hljs = require('highlight.js/lib/core');
hljs.registerLanguage('sql', require('highlight.js/lib/languages/sql'));
const code = fs.readFileSync(process.argv[2], 'utf8');
const body = hljs.highlight(code, {language: 'sql'}).value;
process.stdout.write('<html><head><meta charset="utf-8"></head><body><pre><code class="hljs">' + body +
                     '</code></pre></body></html>\n');
