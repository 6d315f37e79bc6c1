side=client port=15461 cmd=iperf3 -c 127.0.0.1 -p 15461 -i 1 --forceflush -u --bidir -P 2 -b 1M -l 1272 -t 2
exit=0
