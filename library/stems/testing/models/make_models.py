#!/usr/bin/python3
"""Writes the tiny ONNX models that the stem separation tests run (IR 8, opset 17).

Run with Debian's Python and python3-onnx:  /usr/bin/python3 make_models.py
Each model multiplies its input by constant gains, so the tests know what every stem holds.
"""
import os

import onnx
from onnx import TensorProto, helper

HERE = os.path.dirname(os.path.abspath(__file__))
N = 343980

# Gains of the six stems (drums, bass, other, vocals, guitar, piano): piano comes out silent.
SIX_GAINS = [0.5, 0.25, 0.125, 0.0625, 0.03125, 0.0]
FOUR_GAINS = [0.4, 0.3, 0.2, 0.1]
VOCAL_GAIN = 0.5


def save(name, nodes, inputs, outputs, inits):
    graph = helper.make_graph(nodes, name.split('.')[0], inputs, outputs, inits)
    model = helper.make_model(graph, producer_name='tavrilen-tests',
                              opset_imports=[helper.make_opsetid('', 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(HERE, name))


def gain_model(name, gains, out_name='stems', stem_dim=None, channels=2, batch=1):
    """mix [1, 2, N] -> out [batch, len(gains), channels, N]: stem s is gains[s] x mix."""
    g = helper.make_tensor('g', TensorProto.FLOAT, [1, len(gains), 1, 1], gains)
    axes = helper.make_tensor('axes', TensorProto.INT64, [1], [1])
    nodes = [helper.make_node('Unsqueeze', ['mix', 'axes'], ['u']),
             helper.make_node('Mul', ['u', 'g'], ['m'])]
    last = 'm'
    inits = [g, axes]
    if channels != 2:
        # Keep only the first `channels` channels: [1, S, channels, N].
        inits += [helper.make_tensor('s0', TensorProto.INT64, [1], [0]),
                  helper.make_tensor('s1', TensorProto.INT64, [1], [channels]),
                  helper.make_tensor('ax2', TensorProto.INT64, [1], [2])]
        nodes.append(helper.make_node('Slice', [last, 's0', 's1', 'ax2'], ['c']))
        last = 'c'
    if batch != 1:
        inits.append(helper.make_tensor('rep', TensorProto.INT64, [4], [batch, 1, 1, 1]))
        nodes.append(helper.make_node('Tile', [last, 'rep'], ['t']))
        last = 't'
    nodes.append(helper.make_node('Identity', [last], [out_name]))
    inp = helper.make_tensor_value_info('mix', TensorProto.FLOAT, [1, 2, N])
    out = helper.make_tensor_value_info(out_name, TensorProto.FLOAT, ['a', 'b', 'c', 'd'])
    save(name, nodes, [inp], [out], inits)


def vocal_model(name, empty_batch=False):
    """mix_spec [1, 4, 1025, 801] -> stems_spec, the same planes times VOCAL_GAIN."""
    g = helper.make_tensor('g', TensorProto.FLOAT, [], [VOCAL_GAIN])
    nodes = [helper.make_node('Mul', ['mix_spec', 'g'], ['m'])]
    inits = [g]
    last = 'm'
    if empty_batch:
        inits += [helper.make_tensor('s0', TensorProto.INT64, [1], [0]),
                  helper.make_tensor('s1', TensorProto.INT64, [1], [0]),
                  helper.make_tensor('ax0', TensorProto.INT64, [1], [0])]
        nodes.append(helper.make_node('Slice', [last, 's0', 's1', 'ax0'], ['e']))
        last = 'e'
    nodes.append(helper.make_node('Identity', [last], ['stems_spec']))
    inp = helper.make_tensor_value_info('mix_spec', TensorProto.FLOAT, [1, 4, 1025, 801])
    out = helper.make_tensor_value_info('stems_spec', TensorProto.FLOAT, ['a', 'b', 'c', 'd'])
    save(name, nodes, [inp], [out], inits)


gain_model('six_stem.onnx', SIX_GAINS)
gain_model('four_stem.onnx', FOUR_GAINS)
gain_model('six_stem_mono_out.onnx', SIX_GAINS, channels=1)      # third dimension 1, not 2
gain_model('six_stem_batch2.onnx', SIX_GAINS, batch=2)           # first dimension 2, not 1
gain_model('six_stem_wrong_name.onnx', SIX_GAINS, out_name='out')
vocal_model('vocal.onnx')
vocal_model('vocal_empty.onnx', empty_batch=True)                 # first dimension 0
