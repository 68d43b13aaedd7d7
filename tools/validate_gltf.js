#!/usr/bin/env node
// Runs the Khronos glTF validator on one document and prints its report as JSON.
// Usage: node validate_gltf.js MODULES_DIR FILE
// MODULES_DIR is the node_modules folder that holds gltf-validator (the setup script installs
// it into the build folder). Exit status: 0 the document has no errors and no warnings,
// 1 it has some, 2 the validator could not run.
'use strict';
const fs = require('fs');
const path = require('path');

if (process.argv.length !== 4) {
    console.error('usage: validate_gltf.js MODULES_DIR FILE');
    process.exit(2);
}
let validator;
try {
    validator = require(path.join(path.resolve(process.argv[2]), 'gltf-validator'));
} catch (e) {
    console.error('cannot load gltf-validator from ' + process.argv[2] + ': ' + e.message +
                  '\nrun scripts/setup.sh to install it');
    process.exit(2);
}
const file = path.resolve(process.argv[3]);
let bytes;
try {
    bytes = new Uint8Array(fs.readFileSync(file));
} catch (e) {
    console.error('cannot read ' + file + ': ' + e.message);
    process.exit(2);
}
const folder = path.dirname(file);
validator
    .validateBytes(bytes, {
        uri: path.basename(file),
        maxIssues: 100,
        // Resources next to the document only, as the program itself reads them.
        externalResourceFunction: (uri) =>
            new Promise((resolve, reject) => {
                const target = path.resolve(folder, decodeURIComponent(uri));
                if (!target.startsWith(folder + path.sep)) {
                    reject(new Error('outside the document folder: ' + uri));
                    return;
                }
                fs.readFile(target, (err, data) => (err ? reject(err) : resolve(new Uint8Array(data))));
            }),
    })
    .then((report) => {
        const issues = report.issues;
        console.log(JSON.stringify({
            numErrors: issues.numErrors,
            numWarnings: issues.numWarnings,
            numInfos: issues.numInfos,
            numHints: issues.numHints,
            messages: issues.messages,
            info: report.info,
        }, null, 1));
        process.exit(issues.numErrors === 0 && issues.numWarnings === 0 ? 0 : 1);
    })
    .catch((e) => {
        console.error('the validator failed: ' + e);
        process.exit(2);
    });
