side=client port=15479 cmd=iperf3 -c 127.0.0.1 -p 15479 -i 1 --forceflush -u -b 1M -l 1272 -t 1
exit=0
