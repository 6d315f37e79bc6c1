side=client port=15032 cmd=iperf3 -c 127.0.0.1 -p 15032 -i 1 --forceflush -u --bidir -b 1M -l 1272 -t 2
exit=0
